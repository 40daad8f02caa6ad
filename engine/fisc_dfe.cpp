#include "engine/fisc_dfe.h"

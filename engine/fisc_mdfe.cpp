#include "engine/fisc_mdfe.h"

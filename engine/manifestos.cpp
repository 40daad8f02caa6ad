#include "engine/manifestos.h"

#include "report/damdfe_class.h"

// Exception of the MDF-e layer; declared with the calls, which raise it as well.
#pragma once

#include "webservices/excecoes.h"

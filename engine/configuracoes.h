// The engine's settings tree. The classes live with the calls that read them.
#pragma once

#include "webservices/configuracoes.h"

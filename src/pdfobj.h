// PDF object reader: internal routines shared with the signing service.
#pragma once
#include "pdfsign.h"

// Big numbers and RSA: internal routines.
#pragma once
#include "pdfsign.h"

// SHA-256, HMAC-SHA256 and PBKDF2: internal routines.
#pragma once
#include "pdfsign.h"

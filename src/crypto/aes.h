// AES decryption: internal routines.
#pragma once
#include "pdfsign.h"

// Flate decoding: internal routines.
#pragma once
#include "pdfsign.h"

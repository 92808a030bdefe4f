// Certificates and signed messages: internal routines shared with the signing
// and verification services.
#pragma once
#include "pdfsign.h"

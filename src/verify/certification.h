// Certification signatures: the permissions that a signature dictionary's
// /Reference gives by its DocMDP transform, read through the window reader.
#pragma once
#include <cstdint>

#include "io/window_reader.h"
#include "verify/scan.h"

// A signature's certification, by its level: an approval signature, or a
// certification that permits no changes, form filling and signing, or
// annotations too.
enum certification_level : uint8_t { CERTIFY_NONE, CERTIFY_NO_CHANGES, CERTIFY_FORM_FILLING, CERTIFY_ANNOTATIONS };

// The certification of the signature at `place`: the /P of the
// /TransformParams of a /Reference entry whose /TransformMethod is
// /DocMDP (2 when it has none, as a reader takes it; a value outside 1 to 3
// permits no changes), or CERTIFY_NONE without such an entry written inline.
certification_level certification_of(window_reader *r, const sig_place &place);

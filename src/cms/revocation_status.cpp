// The freshness of revocation data: whether an answer made at one time
// speaks for another, and the critical extensions that make data unusable.
#include "cms/revocation_status.h"

// True when data made at this_update, current until next_update (-1: no
// end named), tell the state at `when`.
static bool speaks_for(const revocation_answer &a, int64_t when) {
    if (a.this_update >= when - kRevocationSkew) return true;
    return a.next_update >= 0 && when <= a.next_update + kRevocationSkew;
}

revocation_status status_at(const revocation_answer &a, int64_t when) {
    if (a.said == REVOCATION_REVOKED && a.revoked_at <= when)
        return !a.on_hold || speaks_for(a, when) ? REVOCATION_REVOKED : REVOCATION_UNKNOWN;
    if (a.said == REVOCATION_UNKNOWN || a.after_expiry || !speaks_for(a, when)) return REVOCATION_UNKNOWN;
    return REVOCATION_GOOD;
}

// Extension ::= SEQUENCE { extnID, critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }
bool has_critical_extension(const der_elem &extensions) {
    if (!extensions.tag) return false;
    der_walk w = walk_inside(extensions);
    der_elem extension, id, flag;
    while (w.left) {
        if (!walk_take(&w, 0x30, &extension)) return true;
        der_walk e = walk_inside(extension);
        if (!walk_take(&e, 0x06, &id)) return true;
        if (walk_take_if(&e, 0x01, &flag) && (flag.len != 1 || flag.content[0] != 0)) return true;
    }
    return false;
}

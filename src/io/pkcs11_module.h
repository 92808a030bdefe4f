// A PKCS#11 module bound for one call: the library loaded with dlopen, its
// function list, a session on one token with its login, object searches,
// attributes and signing.  Every record here is the caller's: a module
// and a session live only as long as the call that opened them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "io/pkcs11.h"

// PKCS#11 keeps its state per process (C_Initialize, the login of each
// token), so two calls that used one module at once would log each other
// out and finalize it under each other.  A call therefore holds an
// exclusive lock (flock) on the module's file from before C_Initialize to
// after C_Finalize: calls that use the same module take turns, in this
// process and in others.
struct pkcs11_module {
    void *library;                 // the dlopen handle, null when not loaded
    ck_function_list *functions;
    bool finalize;                 // this record initialized the library, and finalizes it
    bool locked;                   // `lock` is open on the module's file and holds its lock
    int lock;
};

// Loads the module at path, exactly as given, waits for its lock, and
// initializes it for use by several threads (the operating system's
// locks).  0, or -1 with the reason (the loader's text, or the failing
// call and its value) in (reason, reason_size) and nothing held.  A module
// that the host itself has initialized is used as it is and not finalized
// here.
int module_load(const char *path, pkcs11_module *m, char *reason, size_t reason_size);

// C_Finalize when module_load initialized it, the lock released, then
// dlclose; the record emptied.  Does nothing for a record never loaded.
void module_unload(pkcs11_module *m);

// The slots that hold a token, at most max of them, into slots: their
// number, or -1 with *rv the module's answer.
int module_token_slots(const pkcs11_module &m, ck_handle *slots, int max, ck_rv *rv);

// The token in slot: CKR_OK with *info, or the module's answer.
ck_rv module_token_info(const pkcs11_module &m, ck_handle slot, ck_token_info *info);

struct pkcs11_session {
    const pkcs11_module *module;
    ck_handle handle;
    bool open, logged_in;
};

// Opens a read-only session on slot.
ck_rv session_open(const pkcs11_module *m, ck_handle slot, pkcs11_session *s);

// Logs the user in with pin[0..pin_len) (pin null: the token's own PIN
// pad).  A user already logged in by another session counts as success.
ck_rv session_login(pkcs11_session *s, const char *pin, size_t pin_len);

// Logs out when logged in, closes the session; the record emptied.
void session_close(pkcs11_session *s);

// The objects that match the template, at most max, into found: CKR_OK
// with *count, or the module's answer.
ck_rv session_find(pkcs11_session *s, ck_attribute *templ, ck_ulong templ_count, ck_handle *found,
                   ck_ulong max, ck_ulong *count);

// The value of one attribute in a new allocation (the caller frees it;
// one byte for an empty value) of *len bytes, at most max_len: CKR_OK, or
// the module's answer (CKR_ATTRIBUTE_TYPE_INVALID for an object without
// it, or for a value longer than max_len).
ck_rv session_attribute(pkcs11_session *s, ck_handle object, ck_ulong type, size_t max_len,
                        uint8_t **value, size_t *len);

// A CK_ULONG or CK_BBOOL attribute: CKR_OK with *value, or the module's answer.
ck_rv session_ulong_attribute(pkcs11_session *s, ck_handle object, ck_ulong type, ck_ulong *value);
ck_rv session_bool_attribute(pkcs11_session *s, ck_handle object, ck_ulong type, bool *value);

// Signs data[0..len) with key by mechanism into sig (room bytes): CKR_OK
// with *sig_len, or the module's answer.  With context_login, the key's
// context-specific login (CKA_ALWAYS_AUTHENTICATE) with pin[0..pin_len)
// (null: the PIN pad) follows the C_SignInit.
ck_rv session_sign(pkcs11_session *s, ck_handle key, ck_mechanism *mechanism, const uint8_t *data,
                   size_t len, uint8_t *sig, size_t room, size_t *sig_len, bool context_login,
                   const char *pin, size_t pin_len);

// The standard's name of a return value ("CKR_DEVICE_ERROR"), or null for
// a value not named here.
const char *ck_rv_name(ck_rv rv);

// The PKCS#11 module binding: dlopen and C_GetFunctionList, C_Initialize
// and C_Finalize, slots, sessions and logins, object searches, attribute
// values and C_Sign.  Nothing is kept between calls: the caller's records
// hold the library handle and the session.
#include "io/pkcs11_module.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/message.h"

// Takes the exclusive lock on the file the loader mapped for entry (the
// path a bare name was found at); waits while another call holds it.
// Where the file cannot be locked the call goes on without it.
static void lock_module_file(void *entry, pkcs11_module *m) {
    // The path comes from an address inside the library, since dlopen may have searched for a bare
    // name and does not report where it was found.
    Dl_info where = {};
    if (!dladdr(entry, &where) || !where.dli_fname) return;
    // A fresh open gives this call its own lock owner, so two loads within one process exclude
    // each other just as two processes do.
    int fd = open(where.dli_fname, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    int got;
    // A signal can interrupt the wait; only then is the lock tried again.
    do got = flock(fd, LOCK_EX);
    while (got != 0 && errno == EINTR);
    if (got != 0) {
        close(fd);
        return;
    }
    m->lock = fd;
    m->locked = true;
}

static void unlock_module_file(pkcs11_module *m) {
    // The flag decides, not the descriptor's value, because 0 is a valid descriptor.
    if (m->locked) close(m->lock);  // closing the only descriptor releases the lock
    m->locked = false;
}

// The module's function list, initialized: CKR_OK with *functions, or the
// reason in (reason, reason_size); *initialized when this call's
// C_Initialize did it (not the host's before).
static ck_rv initialized_functions(void *entry, ck_function_list **functions, bool *initialized,
                                   char *reason, size_t reason_size) {
    // C_GetFunctionList is the one function that may be called before C_Initialize.
    ck_rv rv = reinterpret_cast<ck_get_function_list>(entry)(functions);
    if (rv != CKR_OK || !*functions) {
        set_message(reason, reason_size, "C_GetFunctionList returned 0x%lx", rv);
        return rv != CKR_OK ? rv : CKR_GENERAL_ERROR;
    }
    // Checked before any entry of the table is used. A module reporting 2.40 passes; one reporting
    // 3.0 is refused with its version in the reason.
    if ((*functions)->version.major != 2) {
        set_message(reason, reason_size, "it implements PKCS#11 version %d.%d, not 2.x",
                    (*functions)->version.major, (*functions)->version.minor);
        return CKR_GENERAL_ERROR;
    }
    // The mutex callbacks stay null; together with the flag this asks the module to use the
    // operating system's own locks, so it may be called from several threads.
    ck_c_initialize_args args = {};
    args.flags = CKF_OS_LOCKING_OK;
    rv = (*functions)->C_Initialize(&args);
    *initialized = rv == CKR_OK;
    // The host process initialized the module earlier. It is usable, but *initialized stays false,
    // so module_unload leaves the host's C_Finalize to the host.
    if (rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) return CKR_OK;
    if (rv != CKR_OK) {
        const char *name = ck_rv_name(rv);
        if (name) set_message(reason, reason_size, "C_Initialize returned %s", name);
        else set_message(reason, reason_size, "C_Initialize returned 0x%lx", rv);
    }
    return rv;
}

// Every failure leaves *m empty and the library closed, so module_unload on it does nothing. On
// success the record owns the library handle, the file lock if one was taken, and the duty to
// finalize if this call initialized the module.
int module_load(const char *path, pkcs11_module *m, char *reason, size_t reason_size) {
    *m = {};
    // Clears an older loader message, so that the one read below belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes unresolved symbols fail here, with a reason, rather than in the middle of a
    // later call; RTLD_LOCAL keeps the module's symbols from serving other libraries.
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *said = dlerror();
        set_message(reason, reason_size, "%s", said ? said : "the loader gives no reason");
        return -1;
    }
    void *entry = dlsym(library, "C_GetFunctionList");
    if (!entry) {
        set_message(reason, reason_size, "it has no C_GetFunctionList");
        dlclose(library);
        return -1;
    }
    // Taken before C_Initialize and held until after C_Finalize, so that calls sharing the file
    // take turns over the whole life of the module.
    lock_module_file(entry, m);
    if (initialized_functions(entry, &m->functions, &m->finalize, reason, reason_size) != CKR_OK) {
        unlock_module_file(m);
        dlclose(library);
        *m = {};
        return -1;
    }
    m->library = library;
    return 0;
}

// C_Finalize runs first, while the code is still mapped and the lock still held. Sessions must be
// closed before this, as session_close calls through the same function list.
void module_unload(pkcs11_module *m) {
    if (!m->library) return;
    if (m->finalize) m->functions->C_Finalize(nullptr);
    unlock_module_file(m);
    dlclose(m->library);
    *m = {};
}

// Lists only slots with a token present. count goes in as the room and comes back as the number
// found: with max 4 and five such slots the module answers CKR_BUFFER_TOO_SMALL and the result is
// -1, not a shortened list.
int module_token_slots(const pkcs11_module &m, ck_handle *slots, int max, ck_rv *rv) {
    ck_ulong count = static_cast<ck_ulong>(max);
    *rv = m.functions->C_GetSlotList(1, slots, &count);
    if (*rv != CKR_OK) return -1;
    return static_cast<int>(count);
}

ck_rv module_token_info(const pkcs11_module &m, ck_handle slot, ck_token_info *info) {
    return m.functions->C_GetTokenInfo(slot, info);
}

// The session keeps the pointer m, so the module record must stay in place until session_close.
// Without a read-write flag the session is read-only, which is enough for searching and signing.
ck_rv session_open(const pkcs11_module *m, ck_handle slot, pkcs11_session *s) {
    *s = {};
    s->module = m;
    ck_rv rv = m->functions->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s->handle);
    s->open = rv == CKR_OK;
    return rv;
}

// An existing login counts as success, but logged_in is set only when this call made it. PKCS#11
// shares the login among all of an application's sessions with the token, so session_close must
// not end one made elsewhere.
ck_rv session_login(pkcs11_session *s, const char *pin, size_t pin_len) {
    ck_rv rv = s->module->functions->C_Login(s->handle, CKU_USER,
                                             reinterpret_cast<const ck_byte *>(pin), pin_len);
    if (rv == CKR_OK) s->logged_in = true;
    return rv == CKR_USER_ALREADY_LOGGED_IN ? CKR_OK : rv;
}

// Logs out before closing, while the handle is still valid. Clearing the record makes a second
// call harmless.
void session_close(pkcs11_session *s) {
    if (!s->open) return;
    if (s->logged_in) s->module->functions->C_Logout(s->handle);
    s->module->functions->C_CloseSession(s->handle);
    *s = {};
}

// Fetches a single batch: with max 2 and three matching objects, *count is 2 and the third goes
// unreported. *count is meaningful only with CKR_OK, since a failure to end the search can follow
// a filled batch.
ck_rv session_find(pkcs11_session *s, ck_attribute *templ, ck_ulong templ_count, ck_handle *found,
                   ck_ulong max, ck_ulong *count) {
    *count = 0;
    const ck_function_list *f = s->module->functions;
    ck_rv rv = f->C_FindObjectsInit(s->handle, templ, templ_count);
    if (rv != CKR_OK) return rv;
    rv = f->C_FindObjects(s->handle, found, max, count);
    // Called even when the search failed; a search left active would make the next
    // C_FindObjectsInit on this session fail with CKR_OPERATION_ACTIVE.
    ck_rv ended = f->C_FindObjectsFinal(s->handle);
    // Keeps a caller that loops to *count within found, whatever number the module reported.
    if (rv == CKR_OK && *count > max) *count = max;
    return rv != CKR_OK ? rv : ended;
}

// Reads in two calls, first for the length and then for the bytes. On CKR_OK the caller frees
// *value; on failure it is null and *len is 0.
ck_rv session_attribute(pkcs11_session *s, ck_handle object, ck_ulong type, size_t max_len,
                        uint8_t **value, size_t *len) {
    *value = nullptr;
    *len = 0;
    ck_attribute attribute = {type, nullptr, 0};
    const ck_function_list *f = s->module->functions;
    ck_rv rv = f->C_GetAttributeValue(s->handle, object, &attribute, 1);
    if (rv != CKR_OK) return rv;
    // An unavailable value comes back as CK_UNAVAILABLE_INFORMATION, (CK_ULONG)-1.
    if (attribute.value_len > max_len) return CKR_ATTRIBUTE_TYPE_INVALID;
    size_t n = attribute.value_len;
    // An empty value still gets one byte of memory, so success always gives a non-null pointer,
    // here with *len 0.
    uint8_t *bytes = static_cast<uint8_t *>(malloc(n ? n : 1));
    if (!bytes) return CKR_HOST_MEMORY;
    // value_len still holds n from the first call and now tells the module how much room there is.
    attribute.value = bytes;
    rv = f->C_GetAttributeValue(s->handle, object, &attribute, 1);
    if (rv == CKR_OK && attribute.value_len != n) rv = CKR_ATTRIBUTE_TYPE_INVALID;  // it changed
    if (rv != CKR_OK) {
        free(bytes);
        return rv;
    }
    *value = bytes;
    *len = n;
    return CKR_OK;
}

// The module writes straight into *value, so this suits attributes of type CK_ULONG, such as
// CKA_CLASS or CKA_KEY_TYPE.
ck_rv session_ulong_attribute(pkcs11_session *s, ck_handle object, ck_ulong type, ck_ulong *value) {
    ck_attribute attribute = {type, value, sizeof *value};
    return s->module->functions->C_GetAttributeValue(s->handle, object, &attribute, 1);
}

// *value is false on any failure, so a caller that must tell a missing attribute from a false one
// looks at the return value.
ck_rv session_bool_attribute(pkcs11_session *s, ck_handle object, ck_ulong type, bool *value) {
    ck_byte flag = 0;
    ck_attribute attribute = {type, &flag, 1};
    ck_rv rv = s->module->functions->C_GetAttributeValue(s->handle, object, &attribute, 1);
    *value = rv == CKR_OK && flag != 0;
    return rv;
}

// One-shot signing in a fixed order: C_SignInit, the login for this operation if asked for, then
// C_Sign. *sig_len stays 0 unless the signature was made.
ck_rv session_sign(pkcs11_session *s, ck_handle key, ck_mechanism *mechanism, const uint8_t *data,
                   size_t len, uint8_t *sig, size_t room, size_t *sig_len, bool context_login,
                   const char *pin, size_t pin_len) {
    *sig_len = 0;
    const ck_function_list *f = s->module->functions;
    ck_rv rv = f->C_SignInit(s->handle, mechanism, key);
    if (rv != CKR_OK) return rv;
    // Needed by keys with CKA_ALWAYS_AUTHENTICATE, which want the PIN again for each signature.
    // The login applies to the operation just started, so it cannot come before C_SignInit, and it
    // leaves logged_in alone.
    if (context_login) {
        rv = f->C_Login(s->handle, CKU_CONTEXT_SPECIFIC, reinterpret_cast<const ck_byte *>(pin), pin_len);
        if (rv != CKR_OK) return rv;  // the operation ends with the session
    }
    // Room on the way in, length on the way out: a 256-byte RSA-2048 signature with room 128 gives
    // CKR_BUFFER_TOO_SMALL.
    ck_ulong out = room;
    rv = f->C_Sign(s->handle, data, len, sig, &out);
    if (rv == CKR_OK) *sig_len = out;
    return rv;
}

// The return values a signer meets, by the standard's names.
struct rv_name {
    ck_rv rv;
    const char *name;
};
// Searched from the start by ck_rv_name, so the order is free; a new code needs its constant in
// pkcs11.h and a row here.
static constexpr rv_name kRvNames[] = {
    {CKR_OK, "CKR_OK"},
    {CKR_HOST_MEMORY, "CKR_HOST_MEMORY"},
    {CKR_SLOT_ID_INVALID, "CKR_SLOT_ID_INVALID"},
    {CKR_GENERAL_ERROR, "CKR_GENERAL_ERROR"},
    {CKR_FUNCTION_FAILED, "CKR_FUNCTION_FAILED"},
    {CKR_ARGUMENTS_BAD, "CKR_ARGUMENTS_BAD"},
    {CKR_CANT_LOCK, "CKR_CANT_LOCK"},
    {CKR_ATTRIBUTE_SENSITIVE, "CKR_ATTRIBUTE_SENSITIVE"},
    {CKR_ATTRIBUTE_TYPE_INVALID, "CKR_ATTRIBUTE_TYPE_INVALID"},
    {CKR_DATA_LEN_RANGE, "CKR_DATA_LEN_RANGE"},
    {CKR_DEVICE_ERROR, "CKR_DEVICE_ERROR"},
    {CKR_DEVICE_MEMORY, "CKR_DEVICE_MEMORY"},
    {CKR_DEVICE_REMOVED, "CKR_DEVICE_REMOVED"},
    {CKR_FUNCTION_CANCELED, "CKR_FUNCTION_CANCELED"},
    {CKR_FUNCTION_NOT_SUPPORTED, "CKR_FUNCTION_NOT_SUPPORTED"},
    {CKR_KEY_TYPE_INCONSISTENT, "CKR_KEY_TYPE_INCONSISTENT"},
    {CKR_KEY_FUNCTION_NOT_PERMITTED, "CKR_KEY_FUNCTION_NOT_PERMITTED"},
    {CKR_MECHANISM_INVALID, "CKR_MECHANISM_INVALID"},
    {CKR_MECHANISM_PARAM_INVALID, "CKR_MECHANISM_PARAM_INVALID"},
    {CKR_OPERATION_ACTIVE, "CKR_OPERATION_ACTIVE"},
    {CKR_PIN_INCORRECT, "CKR_PIN_INCORRECT"},
    {CKR_PIN_INVALID, "CKR_PIN_INVALID"},
    {CKR_PIN_LEN_RANGE, "CKR_PIN_LEN_RANGE"},
    {CKR_PIN_EXPIRED, "CKR_PIN_EXPIRED"},
    {CKR_PIN_LOCKED, "CKR_PIN_LOCKED"},
    {CKR_SESSION_CLOSED, "CKR_SESSION_CLOSED"},
    {CKR_SESSION_HANDLE_INVALID, "CKR_SESSION_HANDLE_INVALID"},
    {CKR_TOKEN_NOT_PRESENT, "CKR_TOKEN_NOT_PRESENT"},
    {CKR_TOKEN_NOT_RECOGNIZED, "CKR_TOKEN_NOT_RECOGNIZED"},
    {CKR_USER_NOT_LOGGED_IN, "CKR_USER_NOT_LOGGED_IN"},
    {CKR_USER_PIN_NOT_INITIALIZED, "CKR_USER_PIN_NOT_INITIALIZED"},
    {CKR_BUFFER_TOO_SMALL, "CKR_BUFFER_TOO_SMALL"},
    {CKR_CRYPTOKI_NOT_INITIALIZED, "CKR_CRYPTOKI_NOT_INITIALIZED"},
};

// Gives a string literal, not to be freed, or null for a code outside the table, such as a
// vendor's own; callers then print the number, as initialized_functions does in hexadecimal.
const char *ck_rv_name(ck_rv rv) {
    for (const rv_name &entry : kRvNames)
        if (entry.rv == rv) return entry.name;
    return nullptr;
}

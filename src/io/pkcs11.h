// The part of the PKCS#11 interface (Cryptoki v2.40, OASIS) that this
// library calls, declared from the standard's text for Unix platforms:
// CK_ULONG is unsigned long, structures have their natural alignment.
#pragma once

// Fixes the binary contract between this library and a token module built elsewhere: integer
// widths, structure layouts, the order of the function table and the numeric codes. The module's
// C_GetFunctionList, of type ck_get_function_list, hands out a ck_function_list, and the binding
// makes its later calls through the typed pointers there. Attributes and mechanisms travel as
// small records of type, pointer and length, and each call answers with a ck_rv. A changed width,
// field order or value would still compile, yet the module would read or write the wrong memory.
typedef unsigned long ck_ulong;
typedef unsigned char ck_byte;
// The same underlying type as ck_ulong and ck_handle, so the compiler does not notice a return
// value passed where a handle or a length belongs.
typedef ck_ulong ck_rv;
typedef ck_ulong ck_handle;  // CK_SLOT_ID, CK_SESSION_HANDLE, CK_OBJECT_HANDLE

struct ck_version {
    // Two separate numbers, not a decimal fraction: 2.40 is major 2, minor 40.
    ck_byte major, minor;
};

struct ck_attribute {
    // Works in both directions: for a search, value and value_len give what to match; for
    // C_GetAttributeValue, value_len goes in as the room at value and comes back as the length. A
    // null value asks for the length alone.
    ck_ulong type;
    void *value;
    ck_ulong value_len;
};

struct ck_mechanism {
    ck_ulong mechanism;
    void *parameter;
    ck_ulong parameter_len;
};

struct ck_rsa_pkcs_pss_params {
    // Passed by address as the parameter of CKM_RSA_PKCS_PSS. The hash and the mask generation are
    // chosen separately and normally agree, as CKM_SHA256 with CKG_MGF1_SHA256; salt_len counts
    // bytes, 32 for a salt as long as a SHA-256 hash.
    ck_ulong hash_alg, mgf, salt_len;
};

struct ck_c_initialize_args {
    void *create_mutex, *destroy_mutex, *lock_mutex, *unlock_mutex;
    ck_ulong flags;
    void *reserved;
};

struct ck_token_info {
    // The text fields are padded with blanks and carry no terminating zero, so they are read by
    // their fixed size and not as C strings. With 8-byte ck_ulong they take 32+32+16+16 = 96
    // bytes, which puts flags at offset 96 without padding.
    ck_byte label[32];
    ck_byte manufacturer_id[32];
    ck_byte model[16];
    ck_byte serial_number[16];
    ck_ulong flags;
    ck_ulong max_session_count, session_count, max_rw_session_count, rw_session_count;
    ck_ulong max_pin_len, min_pin_len;
    ck_ulong total_public_memory, free_public_memory, total_private_memory, free_private_memory;
    ck_version hardware_version, firmware_version;
    ck_byte utc_time[16];
};

// CK_FUNCTION_LIST up to C_Sign, in the standard's order; the entries not
// called here keep their places as untyped pointers.
struct ck_function_list {
    // Two bytes, then padding up to pointer alignment: with 8-byte pointers C_Initialize lies at
    // offset 8.
    ck_version version;
    ck_rv (*C_Initialize)(void *init_args);
    ck_rv (*C_Finalize)(void *reserved);
    void *C_GetInfo;
    void *C_GetFunctionList;
    ck_rv (*C_GetSlotList)(ck_byte token_present, ck_handle *slots, ck_ulong *count);
    void *C_GetSlotInfo;
    ck_rv (*C_GetTokenInfo)(ck_handle slot, ck_token_info *info);
    // Untyped entries still take one pointer each; removing or reordering one would shift every
    // later call to a different function.
    void *C_GetMechanismList, *C_GetMechanismInfo, *C_InitToken, *C_InitPIN, *C_SetPIN;
    ck_rv (*C_OpenSession)(ck_handle slot, ck_ulong flags, void *application, void *notify,
                           ck_handle *session);
    ck_rv (*C_CloseSession)(ck_handle session);
    void *C_CloseAllSessions, *C_GetSessionInfo, *C_GetOperationState, *C_SetOperationState;
    ck_rv (*C_Login)(ck_handle session, ck_ulong user_type, const ck_byte *pin, ck_ulong pin_len);
    ck_rv (*C_Logout)(ck_handle session);
    void *C_CreateObject, *C_CopyObject, *C_DestroyObject, *C_GetObjectSize;
    ck_rv (*C_GetAttributeValue)(ck_handle session, ck_handle object, ck_attribute *templ,
                                 ck_ulong count);
    void *C_SetAttributeValue;
    ck_rv (*C_FindObjectsInit)(ck_handle session, ck_attribute *templ, ck_ulong count);
    ck_rv (*C_FindObjects)(ck_handle session, ck_handle *objects, ck_ulong max, ck_ulong *count);
    ck_rv (*C_FindObjectsFinal)(ck_handle session);
    void *C_EncryptInit, *C_Encrypt, *C_EncryptUpdate, *C_EncryptFinal;
    void *C_DecryptInit, *C_Decrypt, *C_DecryptUpdate, *C_DecryptFinal;
    void *C_DigestInit, *C_Digest, *C_DigestUpdate, *C_DigestKey, *C_DigestFinal;
    ck_rv (*C_SignInit)(ck_handle session, ck_mechanism *mechanism, ck_handle key);
    ck_rv (*C_Sign)(ck_handle session, const ck_byte *data, ck_ulong data_len, ck_byte *signature,
                    ck_ulong *signature_len);
};

typedef ck_rv (*ck_get_function_list)(ck_function_list **list);

// Return values.
constexpr ck_rv CKR_OK = 0x0;
constexpr ck_rv CKR_HOST_MEMORY = 0x2;
constexpr ck_rv CKR_SLOT_ID_INVALID = 0x3;
constexpr ck_rv CKR_GENERAL_ERROR = 0x5;
constexpr ck_rv CKR_FUNCTION_FAILED = 0x6;
constexpr ck_rv CKR_ARGUMENTS_BAD = 0x7;
constexpr ck_rv CKR_CANT_LOCK = 0xA;
constexpr ck_rv CKR_ATTRIBUTE_SENSITIVE = 0x11;
// Also returned by session_attribute itself, for a value longer than the caller allows or one
// whose length changes between its two reads.
constexpr ck_rv CKR_ATTRIBUTE_TYPE_INVALID = 0x12;
constexpr ck_rv CKR_DATA_LEN_RANGE = 0x21;
constexpr ck_rv CKR_DEVICE_ERROR = 0x30;
constexpr ck_rv CKR_DEVICE_MEMORY = 0x31;
constexpr ck_rv CKR_DEVICE_REMOVED = 0x32;
constexpr ck_rv CKR_FUNCTION_CANCELED = 0x50;
constexpr ck_rv CKR_FUNCTION_NOT_SUPPORTED = 0x54;
constexpr ck_rv CKR_KEY_TYPE_INCONSISTENT = 0x63;
constexpr ck_rv CKR_KEY_FUNCTION_NOT_PERMITTED = 0x68;
constexpr ck_rv CKR_MECHANISM_INVALID = 0x70;
constexpr ck_rv CKR_MECHANISM_PARAM_INVALID = 0x71;
constexpr ck_rv CKR_OPERATION_ACTIVE = 0x90;
constexpr ck_rv CKR_PIN_INCORRECT = 0xA0;
constexpr ck_rv CKR_PIN_INVALID = 0xA1;
constexpr ck_rv CKR_PIN_LEN_RANGE = 0xA2;
constexpr ck_rv CKR_PIN_EXPIRED = 0xA3;
constexpr ck_rv CKR_PIN_LOCKED = 0xA4;
constexpr ck_rv CKR_SESSION_CLOSED = 0xB0;
constexpr ck_rv CKR_SESSION_HANDLE_INVALID = 0xB3;
constexpr ck_rv CKR_TOKEN_NOT_PRESENT = 0xE0;
constexpr ck_rv CKR_TOKEN_NOT_RECOGNIZED = 0xE1;
// session_login turns this into CKR_OK, and kRvNames has no entry for it.
constexpr ck_rv CKR_USER_ALREADY_LOGGED_IN = 0x100;
constexpr ck_rv CKR_USER_NOT_LOGGED_IN = 0x101;
constexpr ck_rv CKR_USER_PIN_NOT_INITIALIZED = 0x102;
constexpr ck_rv CKR_BUFFER_TOO_SMALL = 0x150;
constexpr ck_rv CKR_CRYPTOKI_NOT_INITIALIZED = 0x190;
constexpr ck_rv CKR_CRYPTOKI_ALREADY_INITIALIZED = 0x191;

// Flags: of C_Initialize, of sessions, of tokens.
constexpr ck_ulong CKF_OS_LOCKING_OK = 0x2;
constexpr ck_ulong CKF_SERIAL_SESSION = 0x4;
// Equal to CKF_SERIAL_SESSION without a clash: this one is tested in a token's flags, the other is
// passed to C_OpenSession.
constexpr ck_ulong CKF_LOGIN_REQUIRED = 0x4;
constexpr ck_ulong CKF_PROTECTED_AUTHENTICATION_PATH = 0x100;
constexpr ck_ulong CKF_USER_PIN_LOCKED = 0x40000;

// Users.
constexpr ck_ulong CKU_USER = 1;
// A login for one pending operation, made between C_SignInit and C_Sign, as in session_sign.
constexpr ck_ulong CKU_CONTEXT_SPECIFIC = 2;

// Attributes, object classes, key types.
constexpr ck_ulong CKA_CLASS = 0x0;
constexpr ck_ulong CKA_LABEL = 0x3;
constexpr ck_ulong CKA_VALUE = 0x11;
constexpr ck_ulong CKA_CERTIFICATE_TYPE = 0x80;
constexpr ck_ulong CKA_KEY_TYPE = 0x100;
constexpr ck_ulong CKA_ID = 0x102;
constexpr ck_ulong CKA_ALWAYS_AUTHENTICATE = 0x202;
constexpr ck_ulong CKO_CERTIFICATE = 0x1;
constexpr ck_ulong CKO_PRIVATE_KEY = 0x3;
constexpr ck_ulong CKC_X_509 = 0x0;
// Zero is a real key type, as it is a real certificate type above, so a zeroed variable cannot
// stand for "not read"; the return value has to tell.
constexpr ck_ulong CKK_RSA = 0x0;
constexpr ck_ulong CKK_EC = 0x3;

// Mechanisms, and the hashes and mask generations of PSS parameters.
constexpr ck_ulong CKM_RSA_PKCS = 0x1;
constexpr ck_ulong CKM_RSA_PKCS_PSS = 0xD;
// Signs a hash computed beforehand and gives r and s side by side at fixed width, not in DER: 32 +
// 32 = 64 bytes for a P-256 key.
constexpr ck_ulong CKM_ECDSA = 0x1041;
constexpr ck_ulong CKM_SHA256 = 0x250;
constexpr ck_ulong CKM_SHA384 = 0x260;
constexpr ck_ulong CKM_SHA512 = 0x270;
constexpr ck_ulong CKG_MGF1_SHA256 = 0x2;
constexpr ck_ulong CKG_MGF1_SHA384 = 0x3;
constexpr ck_ulong CKG_MGF1_SHA512 = 0x4;

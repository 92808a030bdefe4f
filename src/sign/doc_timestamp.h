// Document time-stamps: an incremental update whose signature field holds
// a /DocTimeStamp dictionary, its /Contents an RFC 3161 token over the
// update's byte range, from a time-stamp authority.
#pragma once
#include <cstddef>

// Appends to the output open at fd, whose first *size bytes are a complete
// PDF, an update with a document time-stamp from the authority at tsa_url
// (within timeout_seconds), and grows *size by it: 0, or -1 with the reason
// in why (why_size bytes).  `name` names the output in messages.  The
// room is that of a signature's token, or, when token_size tells how long
// an earlier token of the authority was, that size and some slack (a
// larger token is asked for once more with room for it).
int append_document_timestamp(int fd, size_t *size, const char *name, const char *tsa_url,
                              int timeout_seconds, size_t token_size, char *why, size_t why_size);

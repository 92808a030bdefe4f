// Document time-stamps: an incremental update whose signature field holds
// a /DocTimeStamp dictionary, its /Contents an RFC 3161 token over the
// update's byte range, from a time-stamp authority.
#pragma once
#include <cstddef>

// Appends to the output open at fd, whose first *size bytes are a complete
// PDF, an update with a document time-stamp from the authority at tsa_url
// (within timeout_seconds), and grows *size by it: 0, or -1 with the reason
// in why (why_size bytes).  `name` names the output in messages.
int append_document_timestamp(int fd, size_t *size, const char *name, const char *tsa_url,
                              int timeout_seconds, char *why, size_t why_size);

// A small HTTP/1.1 client over libc sockets: one POST or GET to a plain
// http:// URL, with a time limit over the whole exchange and a bounded answer.
#pragma once
#include <cstddef>
#include <cstdint>

// Sends body with the content type to url and reads the answer, all
// within timeout_seconds.  0 with a new allocation in *response (the
// caller frees it) holding the body of a 200 answer, at most max_response
// bytes; -1 with the reason in why.
int http_post(const char *url, const char *content_type, const uint8_t *body, size_t body_len,
              int timeout_seconds, size_t max_response, uint8_t **response,
              size_t *response_len, char *why, size_t why_size);

// Asks for url by GET, with the same limits and results as http_post.
int http_get(const char *url, int timeout_seconds, size_t max_response, uint8_t **response,
             size_t *response_len, char *why, size_t why_size);

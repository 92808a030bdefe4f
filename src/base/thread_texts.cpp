// Each thread's texts: one record reached through a thread-local pointer,
// and freed by a destructor that the C library runs when the thread ends
// (and for the main thread at exit).  While a thread holds a record, the C
// library keeps this library loaded.
#include "base/thread_texts.h"

#include <cstdlib>

// The C library's registration of thread-exit destructors (the one behind
// C++ thread_local objects), and this library's handle for it.
extern "C" int __cxa_thread_atexit_impl(void (*destructor)(void *), void *arg, void *dso);
extern "C" void *__dso_handle __attribute__((visibility("hidden")));

// Only a pointer is thread-local, so the library's static TLS stays a few
// bytes: threads that never call it pay nothing, and it can be loaded late.
static thread_local thread_texts *t_texts;

static void free_texts(void *) {
    free(t_texts);
    t_texts = nullptr;
}

thread_texts *thread_texts_get(void) {
    if (t_texts) return t_texts;
    thread_texts *made = static_cast<thread_texts *>(calloc(1, sizeof *made));
    if (!made) return nullptr;
    if (__cxa_thread_atexit_impl(free_texts, nullptr, &__dso_handle) != 0) {
        free(made);
        return nullptr;
    }
    t_texts = made;
    return made;
}

thread_texts *thread_texts_peek(void) { return t_texts; }

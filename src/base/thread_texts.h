// The texts that a thread keeps between its calls into the library: the
// last error, the PDF reader's last error and the last verification
// report.  One record for each thread, made on its first need and
// released when the thread ends; no thread ever sees another's.
#pragma once
#include <cstddef>

struct thread_texts {
    char error[1024];         // what pdfsign_last_error returns
    char reader_error[512];   // what pdf_doc_error returns
    char report[32768];       // the JSON report of the last verification
    char warnings[1024];      // what pdfsign_last_warnings returns
};

// The calling thread's record, made (all texts empty) on its first call;
// NULL when no memory is left for it.
thread_texts *thread_texts_get(void);
// The calling thread's record when it has one, else NULL (nothing is made).
thread_texts *thread_texts_peek(void);

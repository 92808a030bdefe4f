// The records of the change analysis: one reading of a file (its
// definitions and their index), the walk's findings after a signed
// revision, and what judging one revision end keeps.  Internal to pdf/.
#pragma once
#include <cstdint>
#include <cstdlib>

#include "io/window_reader.h"
#include "pdf/compare.h"
#include "pdf/file_image.h"
#include "pdf/reader.h"
#include "pdf/syntax.h"

// One object's definition as the analysis reads it: its value's text, and
// its stream data when it has some.
struct definition {
    pdf_span text;
    pdf_span data;
    bool has_stream;
    pdf_value top;
    bool readable;
};

// One reading of a file: its bytes, the history of its definitions, their
// index by number, and the budget the comparisons spend.
struct analysis {
    const uint8_t *data;
    int64_t n;
    window_reader *file;       // where data is a file's image: the file, for what the image leaves out
    const file_image *image;
    pj_history h;
    int32_t *by_num;    // definition indexes by number, then position, then index
    int32_t count;      // definitions in by_num
    int64_t *min_ref;   // per by_num slot: the first position that refers to its number
    pdf_budget work;
};

// What one end's later bytes hold, as the walk over them finds it.
struct tail {
    int64_t end;         // the signed revision's end
    int64_t root;        // its catalog
    int64_t info[8];     // document information dictionaries the later trailers name
    int32_t ninfo;
    int64_t signed_info; // the one the signed revision's last section names, or -1
};

// A set of object numbers: a bit per number for the questions, and the
// members in the order they came for the walks.
struct num_set {
    uint8_t *bits = nullptr;
    int64_t *v = nullptr;
    int32_t n = 0, cap = 0;
    int64_t highest = -1;
    num_set() = default;
    num_set(const num_set &) = delete;
    num_set &operator=(const num_set &) = delete;
    ~num_set() {
        free(bits);
        free(v);
    }
    bool has(int64_t x) const { return x >= 0 && x <= highest && (bits[x >> 3] >> (x & 7) & 1); }
    bool add(int64_t x) {
        if (x < 0 || x > PJ_MAX_OBJ_NUM) return false;
        if (!bits) {
            bits = static_cast<uint8_t *>(calloc(PJ_MAX_OBJ_NUM / 8 + 1, 1));
            if (!bits) return false;
            highest = PJ_MAX_OBJ_NUM;
        }
        if (has(x)) return true;
        if (n == cap) {
            cap = cap ? cap * 2 : 32;
            void *grown = realloc(v, static_cast<size_t>(cap) * sizeof(int64_t));
            if (!grown) return false;
            v = static_cast<int64_t *>(grown);
        }
        bits[x >> 3] = static_cast<uint8_t>(bits[x >> 3] | 1 << (x & 7));
        v[n++] = x;
        return true;
    }
};

// The comparisons one end needs, over the state at its end (old) and the
// state of the whole file (now).
struct judge {
    analysis *a = nullptr;
    tail after = {};
    int permits = 0;  // the signature's certification level: 0 approval, 1 none, 2 forms, 3 annotations
    int form = -1;  // -1 not yet judged, else whether the form only gained signature fields
    num_set widgets, not_widgets;  // the answers of is_signature_widget so far
    num_set unsure;                // numbers whose signed state the sections do not show
};

constexpr int64_t kEverything = INT64_MAX;

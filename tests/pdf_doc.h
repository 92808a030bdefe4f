// PDFs written and loaded by the object reader's tests: a loaded document
// that owns its bytes, with the lookups the tests ask of it, and the texts
// of objects.
#pragma once

#include <zlib.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "pdfsign.h"

// A loaded document that owns its bytes.
struct Doc {
    std::string bytes;
    pdf_doc doc;
    int rc;
    explicit Doc(std::string data) : bytes(std::move(data)) {
        rc = pdf_doc_load(reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<int64_t>(bytes.size()), &doc);
    }
    ~Doc() { pdf_doc_free(&doc); }
    Doc(const Doc &) = delete;
    Doc &operator=(const Doc &) = delete;

    const pdf_obj_entry *find(int64_t num) const { return pdf_obj_find(&doc, num); }
    std::string dict(int64_t num) const {
        const uint8_t *t;
        int64_t l;
        return pdf_obj_dict(&doc, num, &t, &l) == 0 ? std::string(reinterpret_cast<const char *>(t), l) : "<none>";
    }
    std::string text(int64_t num) const {
        const uint8_t *t;
        int64_t l;
        return pdf_obj_text(&doc, num, &t, &l) == 0 ? std::string(reinterpret_cast<const char *>(t), l) : "<none>";
    }
    // The page list, or the error text.
    std::string pages() const {
        int64_t *p = nullptr;
        int count = pdf_doc_pages(&doc, &p);
        if (count < 0) {
            EXPECT_EQ(p, nullptr);
            return pdf_doc_error();
        }
        std::string s;
        for (int i = 0; i < count; i++) s += (i ? " " : "") + std::to_string(p[i]);
        free(p);
        return s;
    }
    int64_t count(int64_t num) const {
        int64_t c = 0;
        for (int32_t i = 0; i < doc.nobjs; i++) c += doc.objs[i].num == num;
        return c;
    }
};

// "N 0 obj\n<text>\nendobj\n"
inline std::string obj(int64_t num, const std::string &text) {
    return std::to_string(num) + " 0 obj\n" + text + "\nendobj\n";
}

inline std::string stream_obj(int64_t num, const std::string &dict_keys, const std::string &data) {
    return std::to_string(num) + " 0 obj\n<< " + dict_keys + " >>\nstream\n" + data + "\nendstream\nendobj\n";
}

inline std::string deflate(const std::string &text) {
    uLongf len = compressBound(text.size());
    std::string out(len, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef *>(&out[0]), &len, reinterpret_cast<const Bytef *>(text.data()),
                        text.size(), 6),
              Z_OK);
    out.resize(len);
    return out;
}

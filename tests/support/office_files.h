// Small Office files made on the spot for tests and screenshots: a one-paragraph word-processing
// document, and the text of one held in bytes.
#pragma once

#include <zip.h>

#include <string>
#include <utility>

namespace zt::test {

// A one-paragraph word-processing document.
inline bool MakeDocx(const std::string& path, const std::string& text) {
    // These are the three parts a minimal package needs: content types, the package relationship
    // pointing at word/document.xml, and that document with text as a single run. text is inserted
    // as is, so characters such as < or & must already be escaped.
    const std::pair<std::string, std::string> parts[] = {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><Types xmlns=\"http://schemas.openxmlformats.org/"
         "package/2006/content-types\"><Default Extension=\"rels\" ContentType=\"application/"
         "vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
        {"_rels/.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><Relationships xmlns=\"http://"
         "schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://"
         "schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
         "</Relationships>"},
        {"word/document.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document xmlns:w=\"http://"
         "schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>" +
             text + "</w:t></w:r></w:p></w:body></w:document>"},
    };
    int err = 0;
    // ZIP_TRUNCATE empties an existing file at path; err receives libzip's error code when the
    // open fails.
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return false;
    for (const auto& [name, body] : parts) {
        // With freep 0 the buffer is neither copied nor freed by libzip, and it is read only at
        // zip_close, so each body in parts must live until then, which it does within this
        // function.
        zip_source_t* src = zip_source_buffer(z, body.data(), body.size(), 0);
        if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE) < 0) {
            // zip_discard closes the archive without writing anything, so a failed add leaves no
            // partial file.
            zip_discard(z);
            return false;
        }
    }
    // The archive is only written out here; a write failure returns false.
    return zip_close(z) == 0;
}

// The main part of a word-processing document held in bytes ("" when it is not one).
inline std::string DocxBody(const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The source borrows bytes without copying them, so bytes must outlive z.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!src) return {};
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &error);
    if (!z) {
        // A source that zip_open_from_source rejected still belongs to the caller and is freed
        // here; once the open succeeds, zip_close frees it.
        zip_source_free(src);
        return {};
    }
    std::string out;
    zip_stat_t st;
    // A zip without word/document.xml, or bytes that are no zip at all, give an empty result.
    if (zip_stat(z, "word/document.xml", 0, &st) == 0) {
        if (zip_file_t* f = zip_fopen(z, "word/document.xml", 0)) {
            // out is sized from the entry's uncompressed size, so the read fills it in place.
            out.resize(st.size);
            zip_fread(f, out.data(), st.size);
            zip_fclose(f);
        }
    }
    zip_close(z);
    return out;
}

}  // namespace zt::test

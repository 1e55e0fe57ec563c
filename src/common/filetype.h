// File-type codes: the first four characters (UTF-16 code units) of the lower-case extension packed
// into 32 bits, first character in the most significant used byte. "doc" is 0x646F63.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zt {

using TFileTypeArray = std::vector<uint32_t>;

// The code of "*": a filter list starting with it means all types.
constexpr uint32_t kAllFileTypesCode = 42;

// ASCII-lower-cases the text and packs its first four code units; a unit not above 32 or not below
// 8364 adds nothing (and no later unit takes its place); each other unit adds its low 8 bits.
uint32_t PackExtCode(std::string_view ext);
// Trims (codes 0 to 32), lower-cases and packs; empty text gives 0.
uint32_t ExtToCode(std::string_view ext);
// The extension of a code: the four long names "sldprt", "sldasm", "slddrw", "shtml" for their
// codes; otherwise the bytes from the most significant down, keeping 0x21..0x7F.
std::string ExtCodeToText(uint32_t code);

// True for an empty list or one whose first code is that of "*".
bool IsAllFileTypes(const TFileTypeArray& types);

bool IsPictureExtCode(uint32_t code);
bool IsModelExtCode(uint32_t code);
// Resource name of the file-type icon ("IDR_IC_DOC", ..., "IDR_IC_NONE").
std::string FileTypeIconName(uint32_t code);

}  // namespace zt

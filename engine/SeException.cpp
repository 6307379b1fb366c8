/*
 * Maps structured-exception codes to names for display by a linear search of a fixed table of 22
 * code and name pairs. SeCodeName compares all 32 bits of the code, so a code that differs in any
 * bit from every entry gets no name.
 */
#include "SeException.h"

#include <array>
#include <utility>

namespace {

// The names are shown to users exactly as they were first published,
// spelling slips included, so that they match older support notes.
constexpr std::array<std::pair<uint32_t, const char*>, 22> kCodeNames{{
    {0x80000001u, "Guard Page"},
    {0x80000002u, "Data Type Misalignment"},
    {0x80000003u, "Break Point"},
    {0x80000004u, "Single Step"},
    {0xC0000005u, "Access Violation"},
    {0xC0000006u, "In Page"},
    {0xC0000008u, "Invalid Handle"},
    {0xC000001Du, "Illegal Instruction"},
    {0xC0000025u, "Non-Continuable Exception"},
    {0xC0000026u, "Invalid Disposition"},
    {0xC000008Cu, "Array Bounds Exceeded"},
    {0xC000008Du, "Float Denormal Operand"},
    {0xC000008Eu, "Float Divide by Zero"},
    {0xC000008Fu, "Float Inexact Result"},
    {0xC0000090u, "Float Invalid Operation"},
    {0xC0000091u, "Float Overflow"},
    {0xC0000092u, "Float Stack Check"},
    {0xC0000093u, "Float Underflow"},
    {0xC0000094u, "Interger Divide by Zero"},
    {0xC0000095u, "Integer Overflow"},
    {0xC0000096u, "Priveledged Instruction"},
    {0xC00000FDu, "Stack Overflow"},
}};

}  // namespace

const char* SeCodeName(uint32_t nSeCode) {
  // The table is short and searched in order, and the first entry with an equal code gives the
  // name.
  for (const auto& [nCode, szName] : kCodeNames)
    if (nCode == nSeCode) return szName;
  // A code that is not in the table gets "" rather than null, so a caller can print the result
  // without testing it.
  return "";
}

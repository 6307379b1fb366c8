// A processor fault or other operating-system exception carried by its
// 32-bit code, and the fixed English names of the codes the user may meet.
#pragma once

#include <cstdint>

class CSE_Exception {
 public:
  explicit CSE_Exception(uint32_t nSeCode = 0) : m_nSeCode(nSeCode) {}
  CSE_Exception(const CSE_Exception&) = default;
  CSE_Exception& operator=(const CSE_Exception&) = default;
  virtual ~CSE_Exception() = default;

  uint32_t GetSeCode() const { return m_nSeCode; }

  uint32_t m_nSeCode;
};

// The name of a structured-exception code, keyed on all 32 bits; "" when the
// code has no name.
const char* SeCodeName(uint32_t nSeCode);

// The fixed sequence of exception handlers that guards every call into a tile
// file or the codec layer: whatever such a call throws becomes a reason text
// and an error number, and never ends the program.
#pragma once

#include <Magick++.h>

#include <cstdint>
#include <new>
#include <string>
#include <system_error>

#include "NCSErrors.h"
#include "SeException.h"

// What a guarded call caught.
struct CaughtException {
  bool bCaught = false;
  // The codec's own number for a thrown codec error; 2 for everything else.
  int nErrorNumber = NCS_SUCCESS;
  std::string strReason;
  // A structured exception: its name is to be shown to the user.
  bool bStructured = false;
  uint32_t nSeCode = 0;
};

namespace guarded_detail {
inline CaughtException Caught(int nErrorNumber, std::string strReason) {
  CaughtException caught;
  caught.bCaught = true;
  caught.nErrorNumber = nErrorNumber == NCS_SUCCESS ? NCS_TILE_NOT_READABLE : nErrorNumber;
  caught.strReason = std::move(strReason);
  return caught;
}
}  // namespace guarded_detail

// Runs fn and reports what it threw. The order of the handlers matters: the
// codec's errors keep their number, the library's exception classes give
// their text, and structured exceptions come after them and before the raw
// thrown values.
template <class Fn>
CaughtException RunGuarded(Fn&& fn) {
  using guarded_detail::Caught;
  try {
    fn();
    return {};
  } catch (const CNCSError& error) {
    return Caught(error.GetErrorNumber(), error.GetErrorMessage());
  } catch (const std::bad_alloc&) {
    return Caught(NCS_TILE_NOT_READABLE, "out of memory");
  } catch (const std::system_error& error) {  // file errors, std::ios_base::failure included
    return Caught(NCS_TILE_NOT_READABLE, error.what());
  } catch (const Magick::Exception& error) {
    return Caught(NCS_TILE_NOT_READABLE, error.what());
  } catch (const std::exception& error) {
    return Caught(NCS_TILE_NOT_READABLE, error.what());
  } catch (const CSE_Exception& error) {
    CaughtException caught = Caught(NCS_TILE_NOT_READABLE, std::string("structured exception: ") +
                                                               SeCodeName(error.m_nSeCode));
    caught.bStructured = true;
    caught.nSeCode = error.m_nSeCode;
    return caught;
  } catch (const char* szText) {
    return Caught(NCS_TILE_NOT_READABLE, szText ? szText : "");
  } catch (const std::string& strText) {
    return Caught(NCS_TILE_NOT_READABLE, strText);
  } catch (int nValue) {
    return Caught(NCS_TILE_NOT_READABLE, "exception " + std::to_string(nValue));
  } catch (...) {
    return Caught(NCS_TILE_NOT_READABLE, "unknown exception");
  }
}

/*
 * Registers GDAL's drivers once via std::call_once and runs a scoped error trap: construction
 * pushes a handler carrying the trap as user data, destruction pops it.
 */
#include "GdalSupport.h"

#include <cpl_error.h>
#include <gdal.h>

#include <mutex>

void EnsureGdalRegistered() {
  static std::once_flag s_once;
  std::call_once(s_once, [] { GDALAllRegister(); });
}

CGdalErrorTrap::CGdalErrorTrap() {
  CPLPushErrorHandlerEx(&CGdalErrorTrap::Handler, this);
}

CGdalErrorTrap::~CGdalErrorTrap() { CPLPopErrorHandler(); }

std::string CGdalErrorTrap::Reason(const std::string& strFallback) const {
  return m_strLastError.empty() ? strFallback : m_strLastError;
}

void CPL_STDCALL CGdalErrorTrap::Handler(CPLErr eClass, CPLErrorNum, const char* szMessage) {
  // Warnings (a missing optional box, an unusual header) are not failures.
  if (eClass < CE_Failure) return;
  // The user data is the trap that pushed the handler; each new failure overwrites the previous
  // text.
  auto* pTrap = static_cast<CGdalErrorTrap*>(CPLGetErrorHandlerUserData());
  if (pTrap && szMessage) pTrap->m_strLastError = szMessage;
}

// The adapter's claim on Windows: the named mutex Local\pelorin-adapter-KEY,
// taken without waiting (an abandoned one counts as taken: its holder has
// gone), the holder's "NAME PID" in the named mapping
// Local\pelorin-adapter-KEY-holder beside it.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "usb/adapter_claim_platform.h"

namespace pelorin::usb::platform {
namespace {

constexpr DWORD kHolderBytes = 256;

struct Lock {
  HANDLE mutex = nullptr;
  HANDLE mapping = nullptr;
};

std::wstring Wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());  // the key is letters, digits and '-'
}

}  // namespace

LockResult TakeLock(const std::string& key, const std::string& text, std::intptr_t* lock,
                    std::string* holder) {
  const std::wstring name = L"Local\\pelorin-adapter-" + Wide(key);
  const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return LockResult::kUnavailable;
  const HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                              kHolderBytes, (name + L"-holder").c_str());
  char* shared =
      mapping != nullptr
          ? static_cast<char*>(::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kHolderBytes))
          : nullptr;
  const DWORD waited = ::WaitForSingleObject(mutex, 0);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    if (shared != nullptr) holder->assign(shared, ::strnlen(shared, kHolderBytes));
    if (shared != nullptr) ::UnmapViewOfFile(shared);
    if (mapping != nullptr) ::CloseHandle(mapping);
    ::CloseHandle(mutex);
    return waited == WAIT_TIMEOUT ? LockResult::kHeld : LockResult::kUnavailable;
  }
  if (shared != nullptr) {
    std::memset(shared, 0, kHolderBytes);
    std::memcpy(shared, text.data(), std::min<std::size_t>(text.size(), kHolderBytes - 1));
    ::UnmapViewOfFile(shared);
  }
  auto* held = new Lock{mutex, mapping};
  *lock = reinterpret_cast<std::intptr_t>(held);
  return LockResult::kTaken;
}

void DropLock(std::intptr_t lock) {
  auto* held = reinterpret_cast<Lock*>(lock);
  ::ReleaseMutex(held->mutex);
  ::CloseHandle(held->mutex);
  if (held->mapping != nullptr) ::CloseHandle(held->mapping);
  delete held;
}

long ProcessId() {
  return static_cast<long>(::GetCurrentProcessId());
}

}  // namespace pelorin::usb::platform

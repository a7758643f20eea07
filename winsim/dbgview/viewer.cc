#include "winsim/dbgview/viewer.h"

#include <cstring>

#include "winsim/core/kernel.h"
#include "winsim/pipes/api.h"
#include "winsim/pipes/objects_api.h"
#include "winsim/security/api.h"

namespace winsim::dbgview {

core::Result<std::unique_ptr<Viewer>> Viewer::Start() {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:(A;;GA;;;WD)", SDDL_REVISION_1,
                                                            &sd, nullptr)) {
    return core::Error::Windows(GetLastError(), "making the viewer's descriptor failed");
  }
  SECURITY_ATTRIBUTES sa{sizeof(sa), sd, FALSE};
  std::unique_ptr<Viewer> v(new Viewer);
  v->buffer_ready_ = CreateEventW(&sa, FALSE, FALSE, u"Global\\DBWIN_BUFFER_READY");
  bool taken = v->buffer_ready_ != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
  if (v->buffer_ready_ != nullptr && !taken) {
    v->data_ready_ = CreateEventW(&sa, FALSE, FALSE, u"Global\\DBWIN_DATA_READY");
  }
  if (v->data_ready_ != nullptr) {
    v->section_ = CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, 4096,
                                     u"Global\\DBWIN_BUFFER");
  }
  DWORD error = GetLastError();
  LocalFree(sd);
  if (taken) return core::Error("another debug viewer is running");
  if (v->section_ == nullptr) return core::Error::Windows(error, "making the debug buffer failed");
  v->view_ = static_cast<const char*>(MapViewOfFile(v->section_, FILE_MAP_READ, 0, 0, 0));
  if (v->view_ == nullptr) return core::Error::Windows(GetLastError(), "mapping the buffer failed");
  SetEvent(v->buffer_ready_);
  return v;
}

Viewer::~Viewer() {
  if (view_ != nullptr) UnmapViewOfFile(view_);
  for (HANDLE h : {section_, data_ready_, buffer_ready_}) {
    if (h != nullptr) CloseHandle(h);
  }
}

std::optional<Line> Viewer::Next(DWORD milliseconds) {
  if (WaitForSingleObject(data_ready_, milliseconds) != WAIT_OBJECT_0) return std::nullopt;
  Line line;
  std::memcpy(&line.pid, view_, 4);
  line.text.assign(view_ + 4, strnlen(view_ + 4, 4092));
  SetEvent(buffer_ready_);
  return line;
}

}  // namespace winsim::dbgview

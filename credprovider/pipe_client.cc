#include "credprovider/pipe_client.h"

#include <stdexcept>
#include <vector>

#include "credprovider/debug_log.h"
#include "credprovider/util.h"

namespace credprovider {
namespace {

constexpr char kUnableToConnect[] = "Unable to connect to service";
constexpr char kTimeout[] = "Timeout connecting to service";

HANDLE OpenPipe(const WString& name) {
  // Identification only: the service may learn who calls but never act as the caller.
  return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
}

// Whether the process that serves the pipe runs as the local system account. While the
// service is down any account may create the pipe's name; such a server must not get the
// user's password and codes.
bool ServedBySystem(HANDLE pipe) {
  ULONG pid = 0;
  if (!GetNamedPipeServerProcessId(pipe, &pid)) return false;
  HANDLE process = GetCurrentProcess();
  bool own = pid == GetCurrentProcessId();
  if (!own) {
    process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return false;
  }
  HANDLE token = nullptr;
  bool system = false;
  if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buf(size > 0 ? size : 1);
    if (size > 0 && GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
      auto* user = reinterpret_cast<TOKEN_USER*>(buf.data());
      system = IsWellKnownSid(user->User.Sid, WinLocalSystemSid) != FALSE;
    }
    CloseHandle(token);
  }
  if (!own) CloseHandle(process);
  return system;
}

}  // namespace

PipeClient::PipeClient(const WString& pipe_name) : m_pipeName(pipe_name) {
  m_hPipe = OpenPipe(m_pipeName);
  if (m_hPipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY) {
    DWORD budget = Util::GetAgentRegistryDword(WSTR("PipeConnectTimeout"), 15000);
    ULONGLONG start = GetTickCount64();
    for (;;) {
      ULONGLONG spent = GetTickCount64() - start;
      if (spent >= budget) throw std::runtime_error(kTimeout);
      if (!WaitNamedPipeW(m_pipeName.c_str(), static_cast<DWORD>(budget - spent)) &&
          GetLastError() != ERROR_SEM_TIMEOUT) {
        throw std::runtime_error(kUnableToConnect);
      }
      m_hPipe = OpenPipe(m_pipeName);
      if (m_hPipe != INVALID_HANDLE_VALUE) break;
      if (GetLastError() != ERROR_PIPE_BUSY) throw std::runtime_error(kUnableToConnect);
    }
  }
  if (m_hPipe == INVALID_HANDLE_VALUE) throw std::runtime_error(kUnableToConnect);
  if (!ServedBySystem(m_hPipe)) {
    CloseHandle(m_hPipe);
    m_hPipe = INVALID_HANDLE_VALUE;
    throw std::runtime_error(kUnableToConnect);
  }
}

PipeClient::~PipeClient() {
  if (m_hPipe != INVALID_HANDLE_VALUE) {
    CloseHandle(m_hPipe);
    m_hPipe = INVALID_HANDLE_VALUE;
  }
}

bool PipeClient::ReadByte(BYTE* byte) {
  if (m_hPipe == INVALID_HANDLE_VALUE) return false;
  DWORD read = 0;
  return ReadFile(m_hPipe, byte, 1, &read, nullptr) && read == 1;
}

bool PipeClient::WriteBytes(const void* data, DWORD size, DWORD* error) {
  DWORD written = 0;
  if (m_hPipe != INVALID_HANDLE_VALUE && WriteFile(m_hPipe, data, size, &written, nullptr) &&
      written == size) {
    return true;
  }
  *error = m_hPipe == INVALID_HANDLE_VALUE ? static_cast<DWORD>(ERROR_INVALID_HANDLE) : GetLastError();
  return false;
}

void PipeClient::Disconnect() {
  if (m_hPipe != INVALID_HANDLE_VALUE) {
    CloseHandle(m_hPipe);
    m_hPipe = INVALID_HANDLE_VALUE;
  }
}

bool PipeClient::ReadBool() { return ReadUint8() != 0; }

BYTE PipeClient::ReadUint8() {
  BYTE b = 0;
  if (!ReadByte(&b)) {
    m_readFailed = true;
    return 0;
  }
  return b;
}

WString PipeClient::ReadLine() {
  std::string bytes;
  for (;;) {
    BYTE b = 0;
    if (!ReadByte(&b)) {
      m_readFailed = true;
      break;
    }
    if (b == '\n') break;
    if (bytes.size() == kMaxLineBytes) {
      // No reply of the service comes near this: the peer is not speaking the protocol.
      m_readFailed = true;
      Disconnect();
      break;
    }
    bytes.push_back(static_cast<char>(b));
  }
  return Util::Utf8ToWide(bytes);
}

void PipeClient::Write(const void* data, DWORD size, const char* method) {
  DWORD error = 0;
  if (!WriteBytes(data, size, &error)) {
    LOG_INTERNAL(method, "Failed to write to pipe: 0x%08x", error);
  }
}

void PipeClient::WriteLine(const WString& text) {
  WString line = text.substr(0, text.find(WCHAR{0}));
  size_t feed = line.find(WCHAR{'\n'});
  if (feed != WString::npos) line.resize(feed);
  line.push_back(WCHAR{'\n'});
  std::string bytes = Util::WideToUtf8(line);
  Write(bytes.data(), static_cast<DWORD>(bytes.size()), "PipeClient::WriteLine");
}

void PipeClient::WriteUint16(USHORT value) {
  BYTE bytes[2] = {static_cast<BYTE>(value & 0xFF), static_cast<BYTE>(value >> 8)};
  Write(bytes, 2, "PipeClient::WriteUint16");
}

void PipeClient::WriteUint8(BYTE value) { Write(&value, 1, "PipeClient::WriteUint8"); }

}  // namespace credprovider

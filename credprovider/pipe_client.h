// The credential provider's end of the logon pipe: one object is one blocking connection to
// the service. It reads and writes the protocol's three encodings (a 16-bit message id, a
// byte, a UTF-8 line ending in a line feed) straight on the handle, one call each.
#pragma once

#include <string>

#include "platform/win32.h"

namespace credprovider {

inline constexpr const WCHAR* kLogonPipeName = WSTR("\\\\.\\pipe\\ostrel");
// The longest line a reply may carry; a longer one fails the read and ends the connection.
inline constexpr size_t kMaxLineBytes = 64 * 1024;

class PipeClient {
 public:
  // Opens the pipe, waiting up to "PipeConnectTimeout" milliseconds while every instance is
  // busy, and makes sure the local system account serves it. Throws std::runtime_error with
  // "Unable to connect to service" or "Timeout connecting to service".
  explicit PipeClient(const WString& pipe_name);
  virtual ~PipeClient();
  PipeClient(const PipeClient&) = delete;
  PipeClient& operator=(const PipeClient&) = delete;

  // Reads never throw: a failed read gives false, 0 or the bytes read so far, and marks the
  // connection as failed (ReadFailed) until ClearReadFailed.
  bool ReadBool();
  BYTE ReadUint8();
  WString ReadLine();
  // Writes never throw; a failed write is logged. A line is cut at its first line feed and
  // ends with one, so a text cannot add lines to the protocol.
  void WriteLine(const WString& text);
  void WriteUint16(USHORT value);
  void WriteUint8(BYTE value);

  bool ReadFailed() const { return m_readFailed; }
  void ClearReadFailed() { m_readFailed = false; }

 protected:
  // For test doubles that move the bytes elsewhere: no connection is made.
  PipeClient() = default;
  // One byte; false when the read fails or delivers none.
  virtual bool ReadByte(BYTE* byte);
  // All of `data`; false with `error` set when the write fails.
  virtual bool WriteBytes(const void* data, DWORD size, DWORD* error);
  // Ends the connection (after a line over the limit).
  virtual void Disconnect();

 private:
  void Write(const void* data, DWORD size, const char* method);

  HANDLE m_hPipe = INVALID_HANDLE_VALUE;
  WString m_pipeName;
  bool m_readFailed = false;
};

}  // namespace credprovider

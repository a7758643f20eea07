// The user pipe's vesk requests: a program in a user's session asks for the user's pending
// certificate bundle (request 2), or for the user's vesk setup to be taken away (request 3).
// The caller is always the user whose SID the pipe session reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/lrpcmsg/msgmap.h"
#include "lrpc/session.h"
#include "lrpc/value.h"

namespace agent {

inline constexpr uint32_t kVeskErrorReply = 0x8001;         // code, text, the same text
inline constexpr uint32_t kVeskCertificatesReply = 0x8002;  // code, password, bundle (base64)
inline constexpr uint32_t kVeskRemovedReply = 0x8003;       // code

std::optional<lrpc::ValueList> veskGetCertificatesHandle(lrpc::SessionCtxt& ctx,
                                                         const lrpc::ValueList& values);
std::optional<lrpc::ValueList> veskRemoveCertificatesHandle(lrpc::SessionCtxt& ctx,
                                                            const lrpc::ValueList& values);
lrpc::ValueList createErrorReply(const std::string& text);

// The user pipe's table: 2 "VeskGetCertificatesRequest", 3 "VeskRemoveCertificatesRequest".
const LrpcMsgMap& WindowsMsgs();

}  // namespace agent

// Requests 1400 to 1403 of the password-management pipe: each handler tests the caller first
// (administrators only), then the request's values in position order, then asks the current
// handler() and turns its result into the reply of its id. They never fail: every outcome,
// a short or mistyped value list included, is a reply.
//
// Replies, status first (nil: the null value; "": an empty text):
//   1400  0: nil, the password (secret)      1: the error, empty secret
//         2: "Not authorized", empty secret  3: "Bad parameter", empty secret
//   1401  0: nil, messages, details          1: the error, messages, details
//         2: "Not authorized", empty secret  3: the refusal's text, nil
//   1402  0: ""                              1: the error
//         2: "Not authorized"                3: "Bad parameter"
//   1403  0: "", empty list                  1: the error, the details
//         2: "Not authorized", empty list    3: "Bad parameter", empty list
#pragma once

#include <cstdint>

#include "agent/lrpcmsg/msgmap.h"
#include "lrpc/session.h"
#include "lrpc/value.h"

namespace aapm::server {

inline constexpr uint16_t kCheckoutPasswordMsg = 1400;
inline constexpr uint16_t kSetAccountMsg = 1401;
inline constexpr uint16_t kDeleteAccountMsg = 1402;
inline constexpr uint16_t kRotatePasswordMsg = 1403;

// 1400: resource name (empty: this computer), account name, lifetime in minutes, target type.
lrpc::ValueList CheckoutPassword(lrpc::SessionCtxt& ctx, const lrpc::ValueList& values);
// 1401: the account record as JSON text inside a secret string.
lrpc::ValueList SetAccount(lrpc::SessionCtxt& ctx, const lrpc::ValueList& values);
// 1402: account name; always on this computer's resource.
lrpc::ValueList DeleteAccount(lrpc::SessionCtxt& ctx, const lrpc::ValueList& values);
// 1403: resource name, account name, target type, force (rotate even when checked out).
lrpc::ValueList RotatePassword(lrpc::SessionCtxt& ctx, const lrpc::ValueList& values);

// The four requests by id, as the password-management pipe serves them when the feature
// "AAPM" is enabled.
const agent::LrpcMsgMap& AapmMsgs();

}  // namespace aapm::server

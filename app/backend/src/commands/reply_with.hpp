#pragma once
// The reply of a command's result: its error, or its value as JSON (null for
// a result without one), or an image frame.

#include <utility>
#include <vector>

#include "app_error.hpp"
#include "commands/dto.hpp"
#include "kova_base/result.hpp"
#include "router.hpp"

namespace kova::app {

// The value written by `write`.
template <class T, class Write>
void reply_with(const ReplyHandle& reply, const kova::Result<T, AppError>& result, Write&& write) {
  if (!result) {
    reply.error(result.error());
    return;
  }
  reply.ok(std::forward<Write>(write)(result.value()));
}

template <class T>
void reply_with(const ReplyHandle& reply, const kova::Result<T, AppError>& result) {
  reply_with(reply, result, [](const T& v) { return to_json(v); });
}

template <class T>
void reply_with(const ReplyHandle& reply, const kova::Result<std::vector<T>, AppError>& result) {
  reply_with(reply, result, [](const std::vector<T>& v) { return to_json_array(v); });
}

inline void reply_with(const ReplyHandle& reply, const kova::Result<void, AppError>& result) {
  if (!result) reply.error(result.error());
  else reply.ok_null();
}

inline void reply_with(const ReplyHandle& reply, kova::Result<FrameBytes, AppError>&& result) {
  if (!result) {
    reply.error(std::move(result).error());
    return;
  }
  reply.frame(std::move(result).value());
}

}  // namespace kova::app

#pragma once
// The reply of a command's result: its JSON value, its error, or an image frame.

#include <vector>

#include "app_error.hpp"
#include "commands/dto.hpp"
#include "kova_base/result.hpp"
#include "router.hpp"

namespace kova::app {

template <class T>
void reply_with(const ReplyHandle& reply, const kova::Result<T, AppError>& result) {
  if (!result) {
    reply.error(result.error());
    return;
  }
  reply.ok(to_json(result.value()));
}

template <class T>
void reply_with(const ReplyHandle& reply, const kova::Result<std::vector<T>, AppError>& result) {
  if (!result) {
    reply.error(result.error());
    return;
  }
  reply.ok(to_json_array(result.value()));
}

inline void reply_with(const ReplyHandle& reply, kova::Result<FrameBytes, AppError>&& result) {
  if (!result) {
    reply.error(std::move(result).error());
    return;
  }
  reply.frame(std::move(result).value());
}

}  // namespace kova::app

/*
 * Non-template helpers for the command channel: a command sent on a closed channel fails as
 * runtime_lost, a Status is turned into a status-only reply, and a status-only reply is awaited.
 */
#include "runtime/libretro_runtime_command.hpp"

namespace lk {

Status send_command(CommandSender& commands, LibretroRuntimeCommand command) {
    if (!commands.send(std::move(command))) {
        return fail(kCommandChannelClosed, ErrorKind::runtime_lost);
    }
    return {};
}

void send_reply(StatusReply& reply, Status status) {
    if (status) {
        reply.send(std::monostate{});
    } else {
        reply.send(std::unexpected(std::move(status.error())));
    }
}

Status receive_reply(ReplyReceiver<std::monostate>& receiver) {
    auto reply = receive_typed_reply(receiver);
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    return {};
}

}  // namespace lk

#pragma once

// The fixed texts at the start of a server's reply to a task, which appserver writes and the
// client's job and result handling recognise, compared exactly at the start of the reply.

// The task runs as a background job; its number follows ("job started:42").
inline constexpr char kReplyJobStarted[] = "job started:";
// An error document follows.
inline constexpr char kReplyErrorPrefix[] = "error:";
// An error document of an exception follows.
inline constexpr char kReplyExceptionPrefix[] = "exception:";
// A plain server message follows the prefix ("ORV-0042: text").
inline constexpr char kReplyServerMessagePrefix[] = "ORV-";

// A scripted protocol peer: it speaks the wire protocol through net/ only
// (transport, channel, message catalogue), so that client and server code
// can each be tested against something that is not itself, and so that
// tests can send hostile traffic.
//
// A script is one command per line; blank lines and lines starting with
// '#' are ignored. Words are split at blanks; "double quotes" group words
// and know the escapes \n \" \\ \xNN. $name is replaced by a variable's
// value ($vport, $port and variables captured by expect).
//
//   listen                  open the server-side socket (the command line's
//                           -ip and -port pick the address); peers that
//                           write to it become the remote
//   remote <address>        the address to talk to; opens the client socket
//   send oob <text>         a connectionless packet: the marker and the text
//   send raw <hex>          a datagram exactly as given
//   send chan               one channel packet with the queued messages
//   queue <message>         a message for the next `send chan` (unreliable)
//   reliable <message>      a message for the channel's reliable stream
//                           (either fails with "message does not fit" when
//                           the buffer has no room for the whole message)
//   channel [xn]            set up the channel to the remote (xn: older mode)
//   expect oob <prefix> [var]
//                           wait for a connectionless packet whose text
//                           (command byte first) starts with prefix; the
//                           text after the prefix goes into var
//   expect msg <name> [var] wait for a channel packet holding that message;
//                           its text form goes into var
//   expect silence <ms>     fail if any packet arrives within ms (of any
//                           kind, with or without a readable message);
//                           what arrived before is left for later expects,
//                           and no keepalive is sent meanwhile
//   timeout <seconds>       time limit of each expect (default 5)
//   keepalive <ms>          while expect or wait runs with a channel, send
//                           an empty channel packet this often, as a live
//                           endpoint would every frame (default 50; 0 off)
//   wait <ms>               receive for a while, answering connectionless
//                           pings as the engine does: listening, "ping"
//                           or 'k' with the byte 'l'; otherwise 'k' with
//                           'l' and a 0
//   set <var> <value>       set a variable
//   echo <text>             print a line on standard output
//   clear                   read what waits and forget every event not
//                           yet expected (the next expect sees fresh ones)
//   repeat <n> <ms> <line>  runs the rest of the line n times, receiving
//                           (as wait does) for ms after each
//
// Playing as a client (the side that does not listen):
//   signon <map checksum>   after "channel": the whole signon as a client
//                           goes through it (new, the sound and model
//                           lists page by page, prespawn with the given
//                           checksum and the stuffed commands that follow,
//                           begin), until the server has it in the game
//   send move [key=value]...  one channel packet with a clc_move carrying
//                           this command and the two before it (checksum
//                           keyed by the packet's sequence), a clc_delta
//                           when entities are tracked, and the queued
//                           messages. Keys: msec (default 50), pitch, yaw,
//                           roll, forward, side, up, buttons, impulse,
//                           loss; crc=bad spoils the checksum
//   entities on             decode packet entities as a client does: from
//                           the baselines and the frame asked for with
//                           clc_delta (sent from then on in every packet);
//                           their events then read "svc_packetentities
//                           [from=N] #number:model@x,y,z ..." and a frame
//                           that does not decode logs "entities: ..."
//   expect player <slot> [var]
//                           wait for the state of a player slot; var gets
//                           "x y z" of its origin
//
// Messages are written in the text form of net/protocol.h: a name and its
// fields ("svc_print 2 hello", "clc_stringcmd new"), or "raw <hex>" for
// bytes as they are; the side that listens sends svc_ messages and reads
// clc_ ones, the other side the reverse.
#pragma once

#include <string>

// Runs the script; returns 0 when every line succeeded, else 1 with the
// failing line's number and reason in *error. Output of echo and a trace
// of received packets go to *log.
int Peer_RunScript(const std::string& script, std::string* log, std::string* error);

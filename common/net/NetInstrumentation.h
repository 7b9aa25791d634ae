// The sockets', connections' and proxies' calls into the engine's byte
// accounting, in one place.
#pragma once

#include <cstdint>

class Socket;
class ReadStream;
class ConnectionReadStream;

// Every socket carries an accounting record from construction to destruction.
void InstrumentSocketCreated(Socket* socket);
void InstrumentSocketDestroyed(Socket* socket);
// Every byte a socket receives (read) or sends.
void InstrumentSocketIO(Socket* socket, const char* data, int32_t length, bool read);
// A connection read stream shares its socket's record while it lives.
void InstrumentReadStreamCreated(ConnectionReadStream* stream, Socket* socket);
void InstrumentReadStreamDestroyed(ConnectionReadStream* stream);
// A proxy carries its channel id between the records of its two read chains.
void InstrumentProxy(ReadStream* serverReadChain, ReadStream* clientReadChain);

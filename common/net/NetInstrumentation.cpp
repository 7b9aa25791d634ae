/*
 * Ties byte accounting to the life of sockets, read streams and proxies. A socket gets its own
 * record, a read stream on it is registered with that same record, and a proxy passes one channel
 * id to the records of both its chains. Without an Instrumentation instance each call does
 * nothing.
 */
#include "common/net/NetInstrumentation.h"

#include <new>

#include "common/core/LogRouter.h"
#include "common/instrumentation/Instrumentation.h"
#include "common/net/Connection.h"
#include "common/net/Socket.h"

void InstrumentSocketCreated(Socket* socket) {
    Instrumentation* instrumentation = Instrumentation::GetInstance();
    if (!instrumentation) return;
    auto* wrapper = new (std::nothrow) InstrumentationDataWrapper();
    if (!wrapper) {
        ENGINE_LOG(kLogError, "Socket::Socket() - failed to allocate InstrumentationDataWrapper");
        return;
    }
    if (!wrapper->Initialize(InstrumentationDataWrapper::kUnclassified)) {
        delete wrapper;
        ENGINE_LOG(kLogError, "Socket::Socket() - failed to initialize InstrumentationDataWrapper");
        return;
    }
    // Registered last, so a record that fails to initialize can be deleted above while nothing
    // else refers to it.
    instrumentation->RegisterWrapper(socket, wrapper, true);
}

void InstrumentSocketDestroyed(Socket* socket) {
    Instrumentation* instrumentation = Instrumentation::GetInstance();
    // The shared record is freed here, so a read stream using it has to be unregistered before its
    // socket goes.
    if (instrumentation) delete instrumentation->RemoveWrapper(socket);
}

void InstrumentSocketIO(Socket* socket, const char* data, int32_t length, bool read) {
    Instrumentation* instrumentation = Instrumentation::GetInstance();
    if (instrumentation) instrumentation->ProcessSocketIO(socket, data, length, read);
}

void InstrumentReadStreamCreated(ConnectionReadStream* stream, Socket* socket) {
    Instrumentation* instrumentation = Instrumentation::GetInstance();
    if (!instrumentation || !socket) return;
    if (InstrumentationDataWrapper* record = instrumentation->GetWrapper(socket))
        instrumentation->RegisterWrapper(stream, record, false);
}

void InstrumentReadStreamDestroyed(ConnectionReadStream* stream) {
    Instrumentation* instrumentation = Instrumentation::GetInstance();
    if (!instrumentation) return;
    instrumentation->RemoveChannelId(stream);
    instrumentation->RemoveWrapper(stream);  // shared with the socket, which owns it
}

void InstrumentProxy(ReadStream* serverReadChain, ReadStream* clientReadChain) {
    Instrumentation* instrumentation = Instrumentation::GetInstance();
    if (!instrumentation) return;
    InstrumentationDataWrapper* server = nullptr;
    InstrumentationDataWrapper* client = nullptr;
    // The server chain is asked first, starting from 0xFFFFFFFF, and the id it yields is handed to
    // the client chain, so both records get the same one. A pointer still null afterwards is
    // passed over.
    uint32_t id = instrumentation->PropagateChannelId(0xFFFFFFFFu, &server, serverReadChain);
    instrumentation->PropagateChannelId(id, &client, clientReadChain);
    if (server) server->DistributeChannelId(id, true);
    if (client) client->DistributeChannelId(id, false);
}

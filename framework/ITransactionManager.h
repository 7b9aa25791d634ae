// The interface of the built-in transaction component "RCOM_tm".
#pragma once

#include <cstdint>

#include "framework/RComObject.h"

class Trans_Helper;

// Results of Transact.
enum TransactionResult : uint32_t {
    kTransEmptyEncryptedReply = 100,
    kTransOk = 101,
    kTransEncryptFailed = 103,
    kTransDecryptFailed = 104,
    kTransDnsFailed = 107,
    kTransNoBody = 108,
    kTransReplyNotKept = 109,
    kTransNoSettings = 110,
    kTransNotConnected = 111,
    kTransWinsockFailed = 112,       // reported at start-up only
    kTransNoContentLength = 113,     // transport kinds 1 to 6: 113, 114, 115, 118, 119, 120
    kTransNoRequest = 117,
    kTransAccessRefused = 121,       // Winsock error 10013
    kTransHttpStatusBase = 1000,     // + the HTTP status
};

class ITransactionManager : public IObject {
public:
    // Runs the transaction (one at a time) and parses the reply into the record.
    virtual uint32_t Transact(ComponentEntry* sender, Trans_Helper* transaction) = 0;
    // Ends a transaction in flight on another thread: its socket is shut down.
    virtual void Cancel() = 0;
    // The same only while that transaction is the one being carried (its retries
    // included): a caller never ends another caller's transaction.
    virtual void CancelTransaction(const Trans_Helper* transaction) = 0;
};

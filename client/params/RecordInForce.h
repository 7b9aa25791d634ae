// How a new parameter record becomes the record in force, whichever way it
// comes (a log-in's collection in either mode, or a thread started again):
// the user's own settings, as the user has them now, are carried over, the
// rest is the new record's. Session state stays as it is in force.
#pragma once

#include "client/params/AcceleratorParams.h"

// A log-in's record on its way in: it waits until an enable that goes ahead adopts it.
struct IncomingParams {
    AcceleratorParams record;
    bool waiting = false;
};

// The record that replaces inForce. A new record for the same user keeps the
// user's own fields as they are in force; another user's is taken as it is.
// Either way the session state stays, and a field the new record does not know
// (-1) is taken from the other.
AcceleratorParams MergeIntoRecordInForce(const AcceleratorParams& fresh, const AcceleratorParams& inForce);

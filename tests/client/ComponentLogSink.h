// For one test, the client's lines (ClientLog) go to the accelerator component,
// as the program wires them, and through it to the logger it is attached to.
#pragma once

#include "client/component/K4Component.h"
#include "client/hooks/ClientLog.h"

namespace ClientTest {

class ComponentLogSink {
public:
    ComponentLogSink() : m_previous(SetClientLogSink(&CK4Component::LogSink)) {}
    ~ComponentLogSink() { SetClientLogSink(m_previous); }
    ComponentLogSink(const ComponentLogSink&) = delete;
    ComponentLogSink& operator=(const ComponentLogSink&) = delete;

private:
    ClientLogSink m_previous;
};

}  // namespace ClientTest

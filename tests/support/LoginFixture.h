// The log-in under test: the accelerator properties manager and the real
// transaction manager on a test executive, in a temporary folder, against the
// stand-in transaction server.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "framework/FrameworkDoubles.h"
#include "framework/K4PropertiesManager.h"
#include "framework/TransactionManager.h"
#include "framework/TransactionServerClient.h"
#include "support/TestSupport.h"

// Runs the log-in of two components against the transaction server and hands back the event that
// ends it. SetUpLogin has to come first, as it sets the server's answer, registers both components
// and picks the folder and registry keys. StartWithStore then writes the store and starts both,
// and AwaitLogIn delivers the two start events and waits for the outcome. TearDown stops both,
// deletes the keys and restores the directory.
class LoginFixture : public testing::Test {
protected:
    // The server answers AUTH with authAnswer; the global id lives below keyPrefix.
    void SetUpLogin(const char* authAnswer, const std::string& keyPrefix) {
        m_server.Reset();
        m_server.Default("AUTH", authAnswer);
        GetCurrentDirectoryA(sizeof m_saved, m_saved);
        ASSERT_TRUE(SetCurrentDirectoryA(m_dir.Path().c_str()));
        m_exec.AddInterface("RCOM_pm", "IPropertiesManager", static_cast<IPropertiesManager*>(&m_pm));
        m_exec.AddInterface("RCOM_tm", "ITransactionManager", static_cast<ITransactionManager*>(&m_tm));
        m_pm.SetFolder(m_dir.Path() + "\\");
        // TearDown finds both keys from m_regKey alone, since the old one is the same unique name
        // with "Old" appended.
        m_regKey = keyPrefix + TestSupport::UniqueName("gid");
        m_pm.SetGlobalIdKey(HKEY_CURRENT_USER, m_regKey);
        m_pm.SetOldGlobalIdKey(HKEY_CURRENT_USER, m_regKey + "Old");
    }
    void TearDown() override {
        m_pm.Shutdown(0);
        m_tm.Shutdown(0);
        RegDeleteKeyA(HKEY_CURRENT_USER, m_regKey.c_str());
        RegDeleteKeyA(HKEY_CURRENT_USER, (m_regKey + "Old").c_str());
        // Windows does not remove a process's current directory, so leave m_dir before its
        // destructor runs.
        SetCurrentDirectoryA(m_saved);
    }
    // The store file with these values, then both components started.
    void StartWithStore(const std::string& text) {
        ASSERT_TRUE(m_exec.EncryptToFile(nullptr, nullptr, text.data(), uint32_t(text.size()),
                                         m_dir.File("prop.enc").c_str()));
        ASSERT_EQ(0u, m_tm.Initialize(&m_exec, &m_tmEntry));
        ASSERT_EQ(0u, m_pm.Initialize(&m_exec, &m_pmEntry));
        ASSERT_TRUE(m_exec.WaitForEvent(kEventComponentStarted));
        m_tm.SetPropertiesManager(&m_pm);
    }
    void Started(ComponentEntry* sender) {
        RComEvent event{sender, kEventComponentStarted, 0, 0};
        m_pm.OnEvent(&event);
    }
    // Both starts, in either order; the outcome event.
    RComEvent AwaitLogIn(bool k4First = true) {
        Started(k4First ? &m_k4Entry : &m_tmEntry);
        Started(k4First ? &m_tmEntry : &m_k4Entry);
        EXPECT_TRUE(m_exec.WaitForEvent(kEventAuthSucceeded, kEventAuthFailed));
        // Takes the first outcome in the order of Events(); when there is none, the caller gets
        // the zeroed event below.
        for (auto& e : m_exec.Events())
            if (e.id == kEventAuthSucceeded || e.id == kEventAuthFailed) return e;
        return RComEvent{};
    }

    FrameworkTest::TransactionServerClient m_server;
    TestSupport::TempDir m_dir;
    char m_saved[MAX_PATH];
    std::string m_regKey;
    FrameworkTest::TestExecutive m_exec;
    // Declared after m_exec, so both components are destroyed before the executive whose address
    // Initialize gave them.
    CRComObjectNoRef<CK4PropertiesManager> m_pm;
    CRComObjectNoRef<CK4TransactionManager> m_tm;
    ComponentEntry m_pmEntry = FrameworkTest::NamedEntry("RCOM_pm");
    ComponentEntry m_tmEntry = FrameworkTest::NamedEntry("RCOM_tm");
    ComponentEntry m_k4Entry = FrameworkTest::NamedEntry("RCOM_k4");
};

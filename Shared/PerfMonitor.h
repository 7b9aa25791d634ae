// The system's performance counters, read by snapshot: enable up to 25 named
// counters ("items") of one performance object, take a snapshot, read each
// item's value. Win9xPerfMonitor reads the dynamic statistics under
// HKEY_DYN_DATA (Windows 95, 98, ME); WinNTPerfMonitor the performance data
// under HKEY_PERFORMANCE_DATA. Nothing throws: a failure is a false result and
// the values of the last successful snapshot stay.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class PerfMonitor {
public:
    static const uint32_t kMaxItems = 25;
    static const size_t kNameSize = 256;

    explicit PerfMonitor(const char* objectName);
    virtual ~PerfMonitor() = default;
    PerfMonitor(const PerfMonitor&) = delete;
    PerfMonitor& operator=(const PerfMonitor&) = delete;

    // Takes the first free slot for the item and gives its index; false when all 25 are
    // taken or the name is empty or does not fit.
    virtual bool Enable(const char* itemName, uint32_t* index);
    // Empties every slot.
    virtual bool Disable();
    // The item's value from the last snapshot; false for a free slot or an index of 25 or more.
    virtual bool GetValue(uint32_t* value, uint32_t index);
    // Reads the current values of the enabled items.
    virtual bool Snapshot() = 0;

    bool IsItemEnabled(uint32_t index) const;
    uint32_t GetEnabledCount() const { return m_enabledCount; }

protected:
    char m_objectName[kNameSize];
    char m_items[kMaxItems][kNameSize];
    uint32_t m_enabledCount = 0;
    uint32_t m_values[kMaxItems];
};

class Win9xPerfMonitor : public PerfMonitor {
public:
    explicit Win9xPerfMonitor(const char* objectName);
    // Starts the statistic "object\item" (HKEY_DYN_DATA "PerfStats\StartStat") before taking a slot.
    bool Enable(const char* itemName, uint32_t* index) override;
    // Stops every enabled statistic ("PerfStats\StopStat"), then empties the slots.
    bool Disable() override;
    // Reads each enabled statistic from "PerfStats\StatData" as 4 bytes.
    bool Snapshot() override;

private:
    static const size_t kKeySize = 512;
    char m_keys[kMaxItems + 1][kKeySize];   // the last one: the key being enabled
    uint32_t m_valueSize = 4;
};

// The counter names of the NT performance data ("Counter 009"), by index.
class PerfTitleDatabase {
public:
    PerfTitleDatabase();
    bool IsEmpty() const { return m_titles.empty(); }
    uint32_t GetLastIndex() const { return m_lastIndex; }
    // The name of an index; null above the highest index or where there is no name.
    const char* GetTitle(uint32_t index) const;
    // The lowest index from 1 up whose name matches, case-insensitively; 0 when none does.
    uint32_t GetIndex(const char* name) const;

private:
    uint32_t m_lastIndex = 0;
    std::vector<const char*> m_titles;
    std::vector<char> m_text;
};

class WinNTPerfMonitor : public PerfMonitor {
public:
    // instance: which instance of the object to read, 0 = the first.
    WinNTPerfMonitor(const char* objectName, uint32_t instance);
    // Fails, the last values kept, unless the data holds the configured instance of
    // the object with every enabled item among its counters.
    bool Snapshot() override;

private:
    std::unique_ptr<PerfTitleDatabase> m_titles;
    uint32_t m_instance;
};

// The monitor for the running system (high bit of GetVersion: Windows 95, 98, ME); null when
// memory runs out. The caller deletes it.
PerfMonitor* CreatePerfMonitor(const char* win9xObjectName, const char* ntObjectName, uint32_t ntInstance);
// Enables the item under its name for the running system; false for a null monitor.
bool EnablePerfMonitorItem(PerfMonitor* monitor, const char* win9xItemName, const char* ntItemName, uint32_t* index);

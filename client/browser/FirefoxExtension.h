// The files through which the client and its Firefox extension talk, in the
// data folder's "Firefox\": the marker "accel.dat" while the client's proxy is
// set, the extension's "Accelerator\install.rdf" (its version and the highest
// Firefox version it accepts, rewritten when the server names another) and
// "Accelerator\accel_disable.mkr" when the user switched the extension off.
//
// The paths and versions are worked out once per process and read by the
// accelerator thread, the log-in work and the statistics thread: one lock
// guards them.
#pragma once

#include <mutex>
#include <string>

class FirefoxExtensionFiles {
public:
    static const size_t kMaxRdfSize = 65536;
    static const size_t kMaxTagValue = 511;

    // dataFolder: the folder holding "Firefox\" (with a trailing backslash); empty
    // for the client's data folder.
    explicit FirefoxExtensionFiles(const std::string& dataFolder = std::string());

    // The process-wide instance over the client's data folder.
    static FirefoxExtensionFiles& Process();

    // True at once when the paths are known; false (paths unknown) without the
    // Firefox folder; false with the paths set when install.rdf cannot be read.
    bool InitPaths();
    // The whole install.rdf (at most kMaxRdfSize bytes); false when it cannot be read.
    bool ReadInstallRdf(std::string* contents);
    // Rewrites the text between the max-version tags, byte for byte otherwise.
    // Only a version of 1 to 32 characters of [0-9A-Za-z.*+-] is taken.
    bool UpdateMaxVersion(const std::string& version);
    bool CreateConfig();
    bool DeleteConfig();
    // True when install.rdf is missing or the disable marker exists.
    bool IsDisabled();

    std::string ExtensionVersion() const;
    std::string MaxVersion() const;

private:
    bool InitPathsLocked();
    bool ReadInstallRdfLocked(std::string* contents);

    mutable std::mutex m_lock;
    std::string m_dataFolder;
    std::string m_maxVersion;
    std::string m_version;
    std::string m_configPath;
    std::string m_rdfPath;
    std::string m_disablePath;
};

// The text between the open tag and the next close tag after it, cut to 511
// characters; out is left alone when either tag is missing.
void ExtractTagValue(const std::string& text, const char* openTag, const char* closeTag, std::string* out);
// A supported-version text the server may name: 1 to 32 of [0-9A-Za-z.*+-].
bool IsValidFirefoxVersion(const std::string& version);

// The process-wide instance's operations, as the other areas call them.
bool InitFirefoxExtensionPaths();
bool UpdateFirefoxExtensionMaxVersion(const std::string& version);
bool CreateFirefoxConfig();
bool DeleteFirefoxConfig();
bool IsFirefoxExtensionDisabled();

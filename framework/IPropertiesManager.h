// The interface of the built-in properties component "RCOM_pm". Every operation
// but Save takes the caller's entry first (ignored by the store); every one after
// Save but Free and NewSession takes the property name second. Getters answer 1
// when the property was there, 0 when missing.
#pragma once

#include <cstdint>

#include "framework/RComObject.h"

class IPropertiesManager : public IObject {
public:
    // Writes the store to "prop.enc" now; 1 saved.
    virtual uint32_t Save() = 0;
    // A heap copy of the value, freed by Free.
    virtual uint32_t GetString(ComponentEntry* caller, const char* name, char** out) = 0;
    virtual uint32_t PutString(ComponentEntry* caller, const char* name, const char* value) = 0;
    virtual uint32_t GetInt(ComponentEntry* caller, const char* name, int32_t* out) = 0;
    virtual uint32_t PutInt(ComponentEntry* caller, const char* name, int32_t value) = 0;
    virtual uint32_t GetUInt(ComponentEntry* caller, const char* name, uint32_t* out) = 0;
    virtual uint32_t PutUInt(ComponentEntry* caller, const char* name, uint32_t value) = 0;
    virtual uint32_t GetFloat(ComponentEntry* caller, const char* name, float* out) = 0;
    virtual uint32_t PutFloat(ComponentEntry* caller, const char* name, float value) = 0;
    virtual uint32_t GetDouble(ComponentEntry* caller, const char* name, double* out) = 0;
    virtual uint32_t PutDouble(ComponentEntry* caller, const char* name, double value) = 0;
    virtual uint32_t GetInt64(ComponentEntry* caller, const char* name, int64_t* out) = 0;
    virtual uint32_t PutInt64(ComponentEntry* caller, const char* name, int64_t value) = 0;
    virtual uint32_t GetBool(ComponentEntry* caller, const char* name, int32_t* out) = 0;
    virtual uint32_t PutBool(ComponentEntry* caller, const char* name, int32_t value) = 0;
    virtual void Free(ComponentEntry* caller, char* block) = 0;
    // 1 when the property existed.
    virtual uint32_t Remove(ComponentEntry* caller, const char* name) = 0;
    // Replaces the value only when the property exists.
    virtual uint32_t Replace(ComponentEntry* caller, const char* name, const char* value) = 0;
    // A new session id (0 when none was made).
    virtual int64_t NewSession(ComponentEntry* caller) = 0;
};

// Root of every engine class: deleting through any base pointer is safe.
#pragma once

class Object {
public:
    virtual ~Object() = default;
};

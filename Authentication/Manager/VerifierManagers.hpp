// Authentication::Manager::Checker and Authentication::Manager::Generator:
// the password verifier tools of the server side. A checker checks a
// presented password against a stored verifier record with the password
// methods; a generator derives a new verifier record from a password. Both
// build their method list without asking the configuration which methods
// are active. One check or one derivation on one thread; no lock.
//
// Checker: create, initialize, setHashedVerifier (stored record),
// setPlainVerifier (presented password), evaluate.
// Generator: create, initialize, setPlainVerifier, getHashedVerifier.
#pragma once

#include "Authentication/Manager/Manager.hpp"

namespace Authentication {

class Manager::Checker : public Manager {
public:
    explicit Checker(ubxc::allocator& allocator);
    ~Checker() override;

    Type getType() const override { return TypeChecker; }
    bool isAuthenticated() override;

    // Hands the password to every method; the logon name goes with it only
    // in the (data, length) form.
    bool setPlainVerifier(const char* pText);
    bool setPlainVerifier(const void* pData, size_t length);
    // Drops the methods that cannot read the record and hands it to the rest.
    bool setHashedVerifier(const void* pData, size_t length);
    // True when a method confirms the password; may be called again after
    // new verifiers were set.
    bool evaluate(Status& status);

private:
    void removeMethod(Method* pMethod);
};

class Manager::Generator : public Manager {
public:
    explicit Generator(ubxc::allocator& allocator);
    ~Generator() override;

    Type getType() const override { return TypeGenerator; }

    bool setPlainVerifier(const void* pData, size_t length);
    // The record of the first method that can derive one; owned by that
    // method.
    bool getHashedVerifier(void*& pData, size_t& length);
};

} // namespace Authentication

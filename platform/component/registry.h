#pragma once
// Components created by name: a registry folder maps a programmatic name ("voderav.judge") to a
// shared library, one file per name holding the library's absolute path. A library registers
// itself through its DllRegisterServer entry; creating an instance loads the library once.
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform::component {

// The methods of a judge component instance. A failing call throws RunError.
class Object {
public:
  virtual ~Object() = default;
  virtual int32_t getProperty() = 0;
  virtual void setProperty(int32_t value) = 0;
  virtual void SetSqlServer_ServerInfo(const QString& server, const QString& user, const QString& password) = 0;
  virtual void JudgeQst(const QString& connection, const QString& answerRoot, const QString& stuNo,
                        const QString& qstNo, bool flag1, bool flag2, const QString& exmNo) = 0;
  virtual QString GetResultStr() = 0;
  virtual double GetResultPoint() = 0;
};

// Writes (atomically) or reads the registry entry of one name. A name must be a plain name.
void writeEntry(const QString& registryFolder, const QString& progId, const QString& libraryPath);
std::optional<QString> readEntry(const QString& registryFolder, const QString& progId);

// Registering a library: loads it and calls its DllRegisterServer with the registry folder
// handed over. Throws RunError when the library cannot be loaded or registration fails.
void registerServer(const QString& libraryPath, const QString& registryFolder);

// A new instance of the named component from the registry. Throws RunError (429) when the name
// is not registered, the library does not load or refuses the name.
std::unique_ptr<Object> create(const QString& registryFolder, const QString& progId);

}  // namespace platform::component

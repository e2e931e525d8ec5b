#pragma once
// One service of a module, as a program holds it before the module is loaded: the first call that needs it
// loads the module and makes the service with the table's factory, and every call then goes to it. Without
// one (the module cannot be loaded, or the factory failed, which is reported once) each call gives the answer
// its caller names. Safe on any thread: the first caller makes the service, others wait for that.

#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "platform/linux/modules/module_loader.hpp"

namespace quillmote {

template <class Table, class Service>
class ModuleService {
 public:
  using Factory = Service* (*)();

  // factory is the table's member that makes the service; module lives as long as any of its services.
  ModuleService(std::shared_ptr<LoadedModule<Table>> module, Factory Table::*factory)
      : module_(std::move(module)), factory_(factory) {}

  // The module's service; null when there is none.
  [[nodiscard]] Service* get() {
    std::call_once(made_, [this] {
      const Table* table = module_->table();
      if (table == nullptr) return;
      try {
        service_.reset((table->*factory_)());
      } catch (const std::exception& error) {
        module_loading::report(module_->lost(), error.what());
      }
    });
    return service_.get();
  }

  // method of the service with arguments, or fallback when there is no service.
  template <class Result, class... Parameters, class... Arguments>
  [[nodiscard]] Result call(Result (Service::*method)(Parameters...), std::type_identity_t<Result> fallback,
                            Arguments&&... arguments) {
    Service* service = get();
    return service == nullptr ? std::move(fallback)
                              : (service->*method)(std::forward<Arguments>(arguments)...);
  }

  // The same for a method that answers nothing: without the service nothing happens.
  template <class... Parameters, class... Arguments>
  void call(void (Service::*method)(Parameters...), Arguments&&... arguments) {
    if (Service* service = get()) (service->*method)(std::forward<Arguments>(arguments)...);
  }

 private:
  std::shared_ptr<LoadedModule<Table>> module_;
  Factory Table::*factory_;
  std::once_flag made_;
  std::unique_ptr<Service> service_;
};

}  // namespace quillmote

/*
 * Builds a Model from a parsed JSON model document and runs its life stages. load, parse and
 * fromDocument make the document and hand it to the nested Loader, which loads the named plug-ins,
 * builds elements, creates each service with its provider's environment, and finally resolves the
 * element references gathered by a config::Resolver. Anything thrown while plug-in code may have
 * made it is remade by rethrowAsHostError while the plug-ins are still loaded. prepare runs four
 * stages over all services in parents-first order and then binds tasks; cleanup and the destructor
 * walk the services the other way.
 */
#include "model.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "attributes.h"
#include "brimlet/config/resolver.h"
#include "brimlet/config/unknown_parameter.h"
#include "brimlet/utils/json/decoder/exception.h"
#include "generators.h"
#include "quote.h"
#include "typed_value.h"

namespace brimlet::process {

namespace {

namespace decoder = utils::json::decoder;
using decoder::Location;
using decoder::Name;
using decoder::Object;
using decoder::Value;
using utils::string::quote;

// Throws a std::runtime_error carrying `location`; being [[noreturn]], it lets lookups such as
// provider() end in a call to it with no return statement.
[[noreturn]] void fail(const Location& location, const std::string& message) {
  decoder::throwWithLocation(location, std::runtime_error(message));
}

// Copies the string out of the decoder's view, so the result does not depend on the document
// staying alive.
std::string text(const Value& value) { return std::string(value.asString().view()); }

// The members of `object` with these names; each at most once.
std::map<std::string, Value, std::less<>> pick(const Object& object, std::initializer_list<std::string_view> names) {
  // Names not in `names` are skipped, and the caller checks them. A listed name seen twice fails
  // at its second occurrence, even when the document allows duplicate names, so the host's own
  // keys are never ambiguous.
  std::map<std::string, Value, std::less<>> picked;
  for (auto [name, value] : object) {
    if (std::find(names.begin(), names.end(), name.view()) == names.end()) continue;
    if (!picked.emplace(std::string(name), value).second) fail(name.location(), "duplicate parameter " + quote(name));
  }
  return picked;
}

}  // namespace

namespace {

// An exception thrown by a plug-in has its code in the plug-in's library; it
// must not outlive the library. Errors that leave the model are remade here,
// in the host, while the plug-ins are still loaded.
[[noreturn]] void rethrowAsHostError() {
  // Must run inside a catch handler, because the bare throw rethrows the exception being handled.
  try {
    throw;
  } catch (const ModelErrors&) {
    throw;  // made by the host already
  } catch (const decoder::Exception& located) {
    throw decoder::detail::WrappedException<std::runtime_error>(located.location(),
                                                                std::runtime_error(located.message()));
  } catch (const std::exception& error) {
    // Only the text survives; the plug-in's exception object is dropped here.
    throw std::runtime_error(error.what());
  }
}

// Turns a stored exception into the host's copy. The inner try rethrows it so that
// rethrowAsHostError has an active exception; the outer catch captures what that throws, which is
// the only way this returns.
std::exception_ptr hostError(const std::exception_ptr& error) {
  try {
    try {
      std::rethrow_exception(error);
    } catch (...) {
      rethrowAsHostError();
    }
  } catch (...) {
    return std::current_exception();
  }
}

}  // namespace

// Lives only during fromDocument. It fills the Model's containers directly, and one factory_ is
// passed to every microservice and sub-microservice it creates.
class Model::Loader {
 public:
  Loader(Model& model, const ModelOptions& options) : model_(model), options_(options) {}

  void load() {
    const auto& document = *model_.document_;
    // Every top-level key is checked before anything is loaded, so an unknown key fails before any
    // plug-in is opened.
    Object root = document.root().asObject();
    for (auto [name, value] : root) {
      std::string_view key = name;
      if (key != "plugins" && key != "elements" && key != "services") config::throwUnknownParameterError(name);
    }
    auto members = pick(root, {"plugins", "elements", "services"});
    // Plug-ins come first because services look their providers up among the loaded plug-ins.
    // Elements are built before resolve() looks them up by name.
    if (auto it = members.find("plugins"); it != members.end()) loadPlugins(it->second);
    if (auto it = members.find("elements"); it != members.end()) loadElements(it->second.asObject());

    // The resolver keeps a pointer to the document so that submitted references can be turned into
    // file locations.
    config::Resolver resolver(&document);
    // Each top-level microservice (with its sub-microservices) is checked on
    // its own, so that one check reports every configuration error it can.
    std::vector<std::exception_ptr> errors;
    if (auto it = members.find("services"); it != members.end()) {
      for (Value service : it->second.asArray()) {
        try {
          loadService(service.asObject(), resolver);
        } catch (...) {
          // Each error is converted now, while its plug-in is still loaded. The loop goes on with
          // the next service.
          errors.push_back(hostError(std::current_exception()));
          // The 20th error (mostModelErrors) ends the loop, and the remaining services go
          // unchecked.
          if (errors.size() == mostModelErrors) break;
        }
      }
    }
    // A single error is rethrown as it is. Several are bundled into ModelErrors, and resolve()
    // runs only when every service loaded.
    if (errors.size() == 1) std::rethrow_exception(errors.front());
    if (!errors.empty()) throw ModelErrors(std::move(errors));
    resolve(resolver);
  }

 private:
  void loadPlugins(const Value& list) {
    for (Value entry : list.asArray()) {
      std::string name = text(entry);
      if (!options_.loadPlugins) fail(entry.location(), "loading plug-ins is turned off");
      // The user's folders come first and the host's pluginFolder goes last, which makes it the
      // folder pluginPath falls back to when no folder holds the library.
      std::vector<std::filesystem::path> folders = options_.pluginSearchPath;
      folders.push_back(options_.pluginFolder);
      std::filesystem::path path =
          plugin::pluginPath(name, folders, std::filesystem::path(model_.document_->fileName()).parent_path());
      try {
        model_.plugins_.push_back(plugin::loadPlugin(path.string()));
      } catch (const std::exception& error) {
        // The loader's message gets the location of the "plugins" entry that named the library.
        fail(entry.location(), error.what());
      }
    }
  }

  void loadElements(const Object& elements) {
    for (auto [elementName, attributes] : elements) {
      auto element = std::make_shared<model::GenericElement>(std::string(elementName));
      for (auto [attributeName, description] : attributes.asObject())
        element->setAttribute(std::string(attributeName), makeAttribute(description.asObject()));
      // A repeated element name can only reach this point when duplicate names are allowed, and it
      // fails at the later name.
      if (!model_.elements_.emplace(std::string(elementName), std::move(element)).second)
        fail(elementName.location(), "duplicate element " + quote(elementName));
    }
  }

  // {"type": T} with at most one source: "value" (a constant; null or
  // absent for no value) or a generator.
  std::shared_ptr<const model::Attribute> makeAttribute(const Object& description) {
    // The first pass rejects unknown keys and a second source. For example, {"type": "double",
    // "value": 1, "sine": {}} fails at "sine". `source` remembers the one source key.
    std::optional<Name> source;
    for (auto [name, value] : description) {
      std::string_view key = name;
      if (key == "type") continue;
      if (key != "value" && !model::isGenerator(key)) config::throwUnknownParameterError(name);
      if (source) fail(name.location(), "an attribute has one source: \"value\" or one generator");
      source = name;
    }
    auto members = pick(description, {"type", "value", "counter", "sine", "random", "now"});
    auto type = members.find("type");
    if (type == members.end()) fail(description.location(), "attribute without a \"type\"");
    std::string typeName = text(type->second);
    // The "unreadable" type returns before `source` is looked at.
    if (typeName == "unreadable") return std::make_shared<model::UnreadableAttribute>();
    if (!model::isValueType(typeName)) fail(type->second.location(), "unknown attribute type " + quote(typeName));
    // With no source, the attribute is a constant holding an empty std::any.
    if (!source) return std::make_shared<model::ConstantAttribute>(std::any());
    // The source key was collected by pick above under the same name, so `at` finds it.
    const Value& settings = members.at(std::string(source->view()));
    if (source->view() == "value")
      return std::make_shared<model::ConstantAttribute>(model::decodeTypedValue(typeName, settings));
    return model::makeGenerator(typeName, *source, settings);
  }

  // Loaded plug-ins are searched in load order before the built-in providers, so the first plug-in
  // with a name hides later ones and any built-in of that name.
  const plugin::RegisteredProvider& provider(const Value& name) {
    std::string wanted = text(name);
    for (const auto& loaded : model_.plugins_)
      if (const auto* found = loaded->findProvider(wanted)) return *found;
    for (const auto& builtIn : options_.builtInProviders)
      if (builtIn.provider->name() == wanted) return builtIn;
    fail(name.location(), "unknown service provider " + quote(wanted));
  }

  static MicroserviceClass& microserviceClass(const plugin::RegisteredProvider& provider, const Value& name) {
    std::string wanted = text(name);
    // The class is looked up only among the classes of this one provider.
    if (auto* found = plugin::LoadedPlugin::findClass(provider, wanted)) return *found;
    fail(name.location(),
         "service provider " + quote(provider.provider->name()) + " has no microservice class " + quote(wanted));
  }

  void loadService(const Object& object, config::Resolver& resolver) {
    auto members = pick(object, {"provider", "class", "name"});
    if (!members.contains("provider")) fail(object.location(), "service without a \"provider\"");
    if (!members.contains("class")) fail(object.location(), "service without a \"class\"");
    const auto& registered = provider(members.at("provider"));
    // Environments are keyed by provider. The first service of a provider creates its environment,
    // and later services share it.
    auto& environment = model_.environments_[registered.provider];
    if (!environment) environment = registered.provider->createEnvironment();
    auto& serviceClass = microserviceClass(registered, members.at("class"));
    std::shared_ptr<Microservice> microservice = environment->createMicroservice(serviceClass, factory_);
    // A top-level service has no parent name, and it is the only level where "provider" is
    // accepted.
    configure(microservice, registered, object, members, "", resolver, true);
  }

  void configure(const std::shared_ptr<Microservice>& microservice, const plugin::RegisteredProvider& registered,
                 const Object& object, const std::map<std::string, Value, std::less<>>& members,
                 const std::string& parentName, config::Resolver& resolver, bool topLevel) {
    auto service = std::make_unique<Service>();
    // The name is "name" when present, else the class, prefixed by the parent's full name. A class
    // "client" with a sub-microservice named "request" becomes "client/request".
    std::string ownName = members.contains("name") ? text(members.at("name")) : text(members.at("class"));
    service->name = parentName.empty() ? ownName : parentName + "/" + ownName;
    // The check is against every service added so far, and sub-microservices count too.
    if (model_.service(service->name) != nullptr)
      fail(members.contains("name") ? members.at("name").location() : object.location(),
           "duplicate service name " + quote(service->name));
    service->location = object.location();
    service->microservice = microservice;
    // The service is stored before loadConfig and before its children. This gives services_ its
    // parents-first order, and it means a service whose configuration then fails is still torn
    // down by ~Model.
    Service& added = *model_.services_.emplace_back(std::move(service));

    // The keys the host reads itself pass. "provider" passes only at the top level, since
    // sub-microservices use their parent's provider. Any other name handed here is an unknown
    // parameter.
    auto fallback = [topLevel](const Name& name, const Value&) {
      std::string_view key = name;
      if (key == "class" || key == "name" || key == "subservices" || key == "tasks" || (topLevel && key == "provider"))
        return;
      config::throwUnknownParameterError(name);
    };
    microservice->loadConfig(LoadContext{added.name, options_.dryRun}, object, resolver, fallback);

    // Tasks and sub-microservices are read after the parent's own configuration.
    auto more = pick(object, {"tasks", "subservices"});
    if (auto it = more.find("tasks"); it != more.end()) loadTasks(added, it->second.asObject());
    if (auto it = more.find("subservices"); it != more.end()) {
      for (Value child : it->second.asArray()) {
        Object childObject = child.asObject();
        auto childMembers = pick(childObject, {"class", "name"});
        if (!childMembers.contains("class")) fail(childObject.location(), "service without a \"class\"");
        auto& childClass = microserviceClass(registered, childMembers.at("class"));
        std::shared_ptr<Microservice> sub = microservice->createSubservice(childClass, factory_);
        // The child is configured with the same provider and with this service's full name as its
        // prefix.
        configure(sub, registered, childObject, childMembers, added.name, resolver, false);
      }
    }
  }

  static void loadTasks(Service& service, const Object& tasks) {
    for (auto [name, settings] : tasks) {
      auto settingsObject = settings.asObject();
      for (auto [key, value] : settingsObject)
        if (key.view() != "period") config::throwUnknownParameterError(key);
      auto members = pick(settingsObject, {"period"});
      if (!members.contains("period")) fail(settingsObject.location(), "task without a \"period\"");
      const Value& period = members.at("period");
      // "1s", "100ms": the unit is the key's own.
      if (period.type() == decoder::Type::string)
        fail(period.location(), "expected a number of seconds, found a string");
      // The number's own text is parsed, so the value keeps the precision it has in the file.
      std::string_view digits = period.parseNumberString();
      double seconds = std::strtod(std::string(digits).c_str(), nullptr);
      // The negated form also refuses NaN. 86400 × 365 = 31536000 is the upper bound, so 0.0000005
      // or 40000000 fail here.
      if (!(seconds >= 1e-6 && seconds <= 86400.0 * 365)) period.throwRangeError("from 0.000001 to 31536000 seconds");
      // Seconds are rounded to the nearest nanosecond: 0.1 gives 100000000 ns and 1.5e-6 gives
      // 1500 ns. The task itself stays null until prepare.
      service.tasks.push_back(ConfiguredTask{std::string(name), name.location(),
                                             std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9 + 0.5)),
                                             nullptr});
    }
  }

  void resolve(config::Resolver& resolver) {
    // Only element references can be resolved. The type check is what makes the static_cast below
    // match the entry's real type.
    for (const auto& slot : resolver.slots()) {
      if (slot.type != std::type_index(typeid(model::GenericElement)))
        fail(slot.entry->location(resolver), "cannot resolve references of this kind: " + quote(slot.reference));
      auto element = model_.element(slot.reference);
      if (!element) fail(slot.entry->location(resolver), "no element named " + quote(slot.reference) + " in the model");
      static_cast<config::Resolver::Entry<model::GenericElement>&>(*slot.entry).resolveShared(resolver, element);
    }
  }

  // model_ and options_ are references: the Loader is a temporary inside fromDocument, and both
  // outlive it.
  Model& model_;
  const ModelOptions& options_;
  plugin::SharedFactory<Microservice> factory_;
};

namespace {

// Errors that say nothing of where they arose get the service's name.
template <typename Operation>
void forEach(const std::vector<std::unique_ptr<Model::Service>>& services, Operation operation) {
  // Services are visited parents first, and the first failure ends the walk. Decoder exceptions
  // keep their location, while others are prefixed with the service name, as in "client/request:
  // message".
  for (auto& service : services) {
    try {
      operation(*service->microservice);
    } catch (const decoder::Exception&) {
      throw;
    } catch (const std::exception& error) {
      throw std::runtime_error(service->name + ": " + error.what());
    }
  }
}

decoder::Document::Options documentOptions(const ModelOptions& options) {
  // Environment references are always expanded. Repeated names are let through only when the
  // option asks for it.
  return {.expandEnvironment = true, .allowDuplicateNames = options.allowDuplicateNames};
}

}  // namespace

namespace {

// The model text with the "URL" string of every top-level service replaced by
// `url` (as a JSON string); everything else stays byte for byte.
std::string withServiceUrls(const decoder::Document& document, const std::string& url) {
  std::string_view text = document.text();
  std::vector<std::pair<std::size_t, std::size_t>> strings;  // [begin, end) of each URL string, quotes included
  // A root that is not an object, or a "services" member that is not an array, leaves the text
  // unchanged.
  if (document.root().type() == decoder::Type::object) {
    for (auto [name, services] : document.root().asObject()) {
      if (name.view() != "services" || services.type() != decoder::Type::array) continue;
      for (Value service : services.asArray()) {
        if (service.type() != decoder::Type::object) continue;
        for (auto [key, value] : service.asObject()) {
          if (key.view() != "URL" || value.type() != decoder::Type::string) continue;
          // Stepping back one from the value's position takes in the opening quote.
          std::size_t begin = value.position() - 1;
          std::size_t end = begin + 1;
          while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2u : 1u;
          strings.emplace_back(begin, std::min(end + 1, text.size()));
        }
      }
    }
  }
  // Only the quote and the backslash are escaped. For example, the URL a"b becomes "a\"b".
  std::string quoted = "\"";
  for (char c : url) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string result;
  std::size_t copied = 0;
  // The text between the ranges is copied as it stands, then the quoted URL replaces each range,
  // and the tail follows last.
  for (auto [begin, end] : strings) {
    result.append(text, copied, begin - copied);
    result += quoted;
    copied = end;
  }
  result.append(text, copied);
  return result;
}

}  // namespace

std::unique_ptr<Model> Model::load(const std::string& path, const ModelOptions& options) {
  auto document = decoder::Document::load(path, documentOptions(options));
  // Without a service URL, the document is read only once.
  if (!options.serviceUrl) return fromDocument(std::move(document), options);
  // The text is the source as written (its ${NAME} not yet replaced), so it
  // is read again as the file would be.
  return fromDocument(
      decoder::Document::parse(path, withServiceUrls(document, *options.serviceUrl), documentOptions(options)),
      options);
}

std::unique_ptr<Model> Model::parse(std::string fileName, std::string text, const ModelOptions& options) {
  return fromDocument(decoder::Document::parse(std::move(fileName), std::move(text), documentOptions(options)),
                      options);
}

std::unique_ptr<Model> Model::fromDocument(decoder::Document document, const ModelOptions& options) {
  // The constructor is private, hence the plain new. The document is kept on the heap so the
  // address the Loader's Resolver takes stays fixed.
  std::unique_ptr<Model> model(new Model);
  model->document_ = std::make_unique<decoder::Document>(std::move(document));
  try {
    Loader(*model, options).load();
  } catch (...) {
    // The model is still alive inside this handler, so the error is remade before unwinding
    // destroys the model and unloads its plug-ins.
    rethrowAsHostError();
  }
  return model;
}

Model::~Model() {
  // Tasks are released first, while their microservices still exist.
  for (auto& service : services_) service->tasks.clear();
  while (!services_.empty()) services_.pop_back();  // children were added after their parents
  // Plug-ins go last, since everything made by their code must be gone before the library is
  // closed. document_ is destroyed after this body, by member destruction.
  environments_.clear();
  elements_.clear();
  while (!plugins_.empty()) plugins_.pop_back();
}

void Model::prepare() {
  try {
    // Errors get the same conversion as in load, while the plug-ins are loaded.
    prepareAll();
  } catch (...) {
    rethrowAsHostError();
  }
}

void Model::prepareAll() {
  // Each stage finishes on every service before the next stage starts.
  forEach(services_, [](Microservice& microservice) { microservice.realize(); });
  forEach(services_, [](Microservice& microservice) { microservice.postRealize(); });
  forEach(services_, [](Microservice& microservice) { microservice.prepare(); });
  forEach(services_, [](Microservice& microservice) { microservice.postPrepare(); });
  for (auto& service : services_) {
    for (auto& configured : service->tasks) {
      // Tasks are bound only after all four stages, and a missing task fails at the location of
      // its key in the model file.
      configured.task = service->microservice->resolveTask(configured.name);
      if (!configured.task)
        fail(configured.location, "microservice " + quote(service->name) + " has no task " + quote(configured.name));
    }
  }
}

std::vector<std::string> Model::cleanup() {
  std::vector<std::string> failures;
  if (cleanedUp_) return failures;
  // The flag is set before the stages run, so even a call that failed is not repeated.
  cleanedUp_ = true;
  // Both stages run over every service, children before parents: preCleanup on all services, then
  // cleanup on all. Two failing services give "client/request: …" and then "client: …".
  for (auto stage : {&Microservice::preCleanup, &Microservice::cleanup}) {
    for (auto service = services_.rbegin(); service != services_.rend(); ++service) {
      try {
        ((*service)->microservice.get()->*stage)();
      } catch (const std::exception& error) {
        failures.push_back((*service)->name + ": " + error.what());
      } catch (...) {
        failures.push_back((*service)->name + ": unknown error");
      }
    }
  }
  return failures;
}

Model::Service* Model::service(std::string_view name) const {
  // A linear search by full name, so "request" alone does not find "client/request".
  for (const auto& service : services_)
    if (service->name == name) return service.get();
  return nullptr;
}

std::shared_ptr<model::GenericElement> Model::element(std::string_view name) const {
  // The std::less<> comparator lets a string_view be looked up without building a std::string.
  auto it = elements_.find(name);
  return it == elements_.end() ? nullptr : it->second;
}

}  // namespace brimlet::process

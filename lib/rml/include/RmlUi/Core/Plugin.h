/*
 * Lets a program follow the life of the library, its contexts, documents and elements through
 * hooks that do nothing unless overridden.
 */
#pragma once
#include "Types.h"
namespace Rml {
class Plugin {
 public:
  enum EventClasses { EVT_BASIC = 1 << 0, EVT_DOCUMENT = 1 << 1, EVT_ELEMENT = 1 << 2, EVT_ALL = EVT_BASIC | EVT_DOCUMENT | EVT_ELEMENT };
  virtual ~Plugin() = default;
  // A mask of EventClasses bits; the default is 1 | 2 | 4 = 7, all groups.
  virtual int GetEventClasses() { return EVT_ALL; }
  virtual void OnInitialise() {}
  virtual void OnShutdown() {}
  virtual void OnContextCreate(Context*) {}
  virtual void OnContextDestroy(Context*) {}
  virtual void OnDocumentOpen(Context*, const String&) {}
  virtual void OnDocumentLoad(ElementDocument*) {}
  virtual void OnDocumentUnload(ElementDocument*) {}
  virtual void OnElementCreate(Element*) {}
  virtual void OnElementDestroy(Element*) {}
};
}  // namespace Rml

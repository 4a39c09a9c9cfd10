/*
 * Declares element classes that hook into layout, painting, attribute changes and events by
 * overriding Element's virtual methods. The image class adds no data members, whereas the SVG
 * class keeps its file text, texture and load state between calls. The select class combines child
 * elements, a selected and a highlighted index, and a listener object for clicks elsewhere.
 */
#pragma once
// Elements with behaviour: images, SVG icons, text inputs and selects.
#include "RmlUi/Core.h"

namespace Rml {

class ElementImage : public Element {
 public:
  explicit ElementImage(const String& tag) : Element(tag) {}

 protected:
  bool GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) override;
  void RenderContent(RenderEngine& engine) override;
  void OnAttributeChange(const ElementAttributes& changed) override;

 private:
  String Source() const;
};

class ElementSvg : public Element {
 public:
  explicit ElementSvg(const String& tag) : Element(tag) {}
  ~ElementSvg() override;
  int GetRasterCount() const { return rasters_; }

 protected:
  bool GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) override;
  void RenderContent(RenderEngine& engine) override;
  void OnAttributeChange(const ElementAttributes& changed) override;

 private:
  bool Load();
  void Release();
  String text_;            // the file, read once per source
  bool loaded_ = false, failed_ = false;
  Vector2f natural_{0, 0};
  // Zero stands for no texture yet.
  TextureHandle texture_ = 0;
  Vector2i raster_size_{0, 0};
  Colourb raster_colour_{0, 0, 0, 0};
  int rasters_ = 0;
};

class ElementFormControlSelect : public ElementFormControl {
 public:
  explicit ElementFormControlSelect(const String& tag);
  ~ElementFormControlSelect() override;
  void SetValue(const String& value) override;
  int GetSelection() const { return selected_; }
  bool IsOpen() const { return open_; }
  int GetNumOptions() const;
  Element* GetOption(int index) const;

 protected:
  void OnChildAdd(Element* child) override;
  void ProcessDefaultAction(Event& event) override;
  void OnLayout() override;
  void OnUpdate() override;
  void OnAttributeChange(const ElementAttributes& changed) override;

 private:
  // A separate listener object with a pointer back to its select. It is a member by value, so it
  // must not stay registered anywhere after the select is destroyed.
  struct OutsideClick : EventListener {
    ElementFormControlSelect* owner = nullptr;
    void ProcessEvent(Event& event) override;
  };
  void Open();
  void Close();
  void Choose(int index, bool notify);
  void Highlight(int index);
  Element* value_el_ = nullptr;
  Element* arrow_ = nullptr;
  Element* list_ = nullptr;
  // Both indices start at -1, which is no valid option position.
  int selected_ = -1;
  int highlight_ = -1;
  bool open_ = false;
  bool moving_ = false;
  ElementDocument* listening_ = nullptr;
  OutsideClick outside_;
};

}  // namespace Rml

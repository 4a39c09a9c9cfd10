#pragma once
// The drawing fixture: a rounded button with text and an SVG icon, a
// rotated square and a clipped, scrolled list. Its golden picture is the CPU
// reference's; render interfaces built on other back ends are held to it.
namespace rmltest {

inline const char* kFixtureIcon =
    "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16' viewBox='0 0 16 16'>"
    "<path d='M2 2 L14 8 L2 14 Z' fill='currentColor'/></svg>";

inline const char* kFixtureSheet = R"(
    body { display: block; width: 100%; height: 100%; background-color: #202830; font-size: 14px; color: #ffffff; }
    #btn { display: flex; align-items: center; position: absolute; left: 10px; top: 10px; width: 90px; height: 32px;
           padding: 0 8px; box-sizing: border-box; background-color: #3a6ea5; border-radius: 8px; }
    #label { display: block; color: #ffd040; }
    svg { width: 16px; height: 16px; margin-right: 4px; }
    #caret { position: absolute; left: 120px; top: 16px; width: 14px; height: 14px; background-color: #e0e0e0;
             transform: rotate(45deg); }
    #list { position: absolute; left: 10px; top: 55px; width: 140px; height: 50px; overflow: hidden;
            background-color: #101418; border: 2px #a0a0a0; }
    .item { display: block; height: 20px; margin-bottom: 4px; background-color: #508050; opacity: 0.5; }
  )";

// Shown in a 160 x 120 context with the icon as "icon.svg" in the document's
// folder and the list scrolled down by 12 pixels.
inline const char* kFixtureMarkup =
    "<div id='btn'><p id='label'><svg src='icon.svg'/>OK</p></div><div id='caret'/>"
    "<div id='list'><div class='item'/><div class='item'/><div class='item'/><div class='item'/></div>";

}  // namespace rmltest

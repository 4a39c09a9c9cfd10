// The crosshair's image elements, as the overlay and the launcher's art make
// them.
#include <gtest/gtest.h>

#include "ui_fixture.h"
#include "zvk/game/crosshair_image.h"

namespace {
using CrosshairImage = uitest::ShownContextFixture;

TEST_F(CrosshairImage, AnImageOfTheSourceUnderItsParentOwnedByTheContext) {
  ui::Element* box = id.make_div(root);
  ui::Image* first = zvk::crosshair::make_image(id, box, "?/zvk/crosshair/1");
  ui::Image* second = zvk::crosshair::make_image(id, box, "");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, first);
  EXPECT_EQ(first->get_type_name(), "ImageView");
  Rml::Element* made = first->get_base();
  EXPECT_EQ(first->get_parent(), box);
  EXPECT_EQ(box->get_children(), (std::vector<ui::Element*>{first, second}));
  ASSERT_EQ(box->get_base()->GetNumChildren(), 2);
  EXPECT_EQ(box->get_base()->GetChild(0), made);
  EXPECT_EQ(made->GetTagName(), "img");
  EXPECT_EQ(made->GetAttribute<Rml::String>("src", ""), "?/zvk/crosshair/1");
  // The context holds it: destroying it through the context takes it out of
  // the page.
  id.destroy_resource(first);
  EXPECT_EQ(box->get_children(), (std::vector<ui::Element*>{second}));
  ASSERT_EQ(box->get_base()->GetNumChildren(), 1);
  EXPECT_EQ(box->get_base()->GetChild(0), second->get_base());
}

TEST_F(CrosshairImage, ASourceSetLaterIsShown) {
  ui::Image* image = zvk::crosshair::make_image(id, root, "");
  image->set_src("?/zvk/crosshair/7");
  EXPECT_EQ(image->get_base()->GetAttribute<Rml::String>("src", ""), "?/zvk/crosshair/7");
}
}  // namespace

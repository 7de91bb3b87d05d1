/*
 * Shows a table of products with their installed and available versions, and clears old installers
 * out of the updates folder. The constructor asks the web client for the versions; each change
 * message from it goes to changeListenerCallback, which stores the reply in the versions tree and
 * lets refreshRows build the widgets. paint draws the cells behind and beside those widgets from
 * the same tree, so both must use the same row and column geometry. While the product list is
 * empty, the ticker repeats the request with growing pauses and keeps the waiting text moving.
 * Links, buttons and product rows are matched by index alone.
 */
#include "content/AutoUpdater.h"

#include "content/WebPages.h"
#include "shared/MySharedData.h"
#include "shared/globals.h"
#include "ui/Style.h"

namespace
{
// The result serves both as the child type name looked up in the user data and as the last part of
// a product's page address, so a change here affects both.
juce::String productKey (const juce::String& product)
{
    return identifierCharactersOf (product);
}

/** A row's product: "product", or "product_name" as the service also names it. */
juce::String productNameOf (const juce::ValueTree& row)
{
    const auto product = row["product"].toString();
    return product.isNotEmpty() ? product : row["product_name"].toString();
}
} // namespace

// A juce::ValueTree is a shared reference, so later changes to the caller's tree show up here
// without another call.
UpdatePanel::UpdatePanel (juce::ValueTree data)
    : userData (data)
{
    cleanUpInstallers();
    // Registered before the request goes out, so that its reply cannot arrive unheard.
    webClient.addChangeListener (this);
    webClient.getAllCurrentVersions();
    firstAskedTime = juce::Time::getMillisecondCounter();
    // The delay is not doubled here, so the pauses between requests are at least 1, 1, 2, 4, 8, 16
    // and then 30 seconds.
    nextRetryTime = firstAskedTime + (juce::uint32) retryDelayMs;
    setSize (500, 550);
    ticker.start (66);
}

UpdatePanel::~UpdatePanel()
{
    // Stopped first, so that no tick reaches a panel that is being taken apart.
    ticker.stop();
    webClient.removeChangeListener (this);
    for (auto* button : actionButtons)
        button->removeListener (this);
}

void UpdatePanel::cleanUpInstallers()
{
    const juce::File folder = userUpdatesFolder;
    if (! folder.isDirectory())
        return;

    const auto now = juce::Time::getCurrentTime();
    // The search goes into subfolders too.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*.pkg;*.exe", juce::File::findFiles,
                                                            juce::File::FollowSymlinks::yes))
    {
        // Linux keeps no creation time (it reports the last change of the file's status), so the
        // older of creation and modification time stands for when the installer arrived.
        const auto& file = entry.getFile();
        // A file created today but last modified five days ago counts as five days old and is
        // deleted; one that is exactly three days old stays.
        const auto arrived = juce::jmin (file.getCreationTime(), file.getLastModificationTime());
        if ((now - arrived).inDays() > 3.0)
            file.deleteFile();
    }
}

// Works out the path without downloading anything, but it can change the disk: a folder that has
// the installer's name is removed. refreshRows calls it for each row.
juce::File UpdatePanel::getUpdateFileForURL (juce::URL address)
{
    auto path = cleanFilePath (address.getSubPath());
    // Decoded before the last slash is looked for, so that an escaped separator splits the path
    // like a plain one.
    path = juce::URL::removeEscapeChars (path);
    const auto lastElement = cleanFilePath (path.fromLastOccurrenceOf ("/", false, false));

    // Only a plain file name counts: "." and ".." or a name with separators would reach outside the folder.
    const auto fileName = getSafeFileName (lastElement);
    // A name that getSafeFileName would alter is refused, not used in its altered form. The caller
    // gets juce::File(), for which existsAsFile() is false, so refreshRows sees no installer.
    if (fileName.isEmpty() || fileName != lastElement)
        return {};

    const juce::File folder = userUpdatesFolder;
    const auto file = folder.getChildFile (fileName);
    // A folder of this name would stand in the way of the installer file, so it goes with all its
    // contents.
    if (file.isDirectory())
        file.deleteRecursively();
    return file;
}

// The child's presence is enough, even without a "version" property; such a product counts as
// installed at version 0.
bool UpdatePanel::isInstalled (juce::String product)
{
    return userData.getChildWithName (productKey (product)).isValid();
}

// Returns 0 both for a product that is not installed and for one without a version; isInstalled
// tells the two apart.
float UpdatePanel::getInstalledVersion (juce::String product)
{
    const auto child = userData.getChildWithName (productKey (product));
    return child.isValid() ? (float) child.getProperty ("version", 0.0f) : 0.0f;
}

// With no reply yet, the tree returned is invalid and has no children, which callers take as "no
// versions known".
juce::ValueTree UpdatePanel::productList() const
{
    // The service lists the products directly or under "versions".
    const auto nested = versions.getChildWithName ("versions");
    return nested.isValid() ? nested : versions;
}

void UpdatePanel::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &webClient)
        return;
    const auto tree = webClient.getLastTree();
    // A reply without a valid tree leaves the earlier versions in place, so a failure does not
    // empty a table already shown.
    if (tree.isValid())
        versions = tree;

    const auto reply =
        webClient.getMostRecentResponseOfType (API_Adaptor::endpointAddress ("updates/get_all_current_versions/"));
    // An empty address means that no reply of this type is there yet, so the flag keeps its value.
    // A later success clears it again.
    if (reply.url.toString (false).isNotEmpty())
        lastRequestFailed = reply.failed();

    refreshRows();
    repaint();
}

bool UpdatePanel::isServiceUnreachable() const
{
    if (productList().getNumChildren() > 0)
        return false;
    // Counted from the first request, not from the latest retry. The unsigned subtraction stays
    // right when the millisecond counter wraps round to zero.
    const auto waited = juce::Time::getMillisecondCounter() - firstAskedTime;
    return lastRequestFailed || waited > (juce::uint32) API_Adaptor::apiCallTimeoutMs;
}

juce::String UpdatePanel::getStatusText() const
{
    if (productList().getNumChildren() > 0)
        return {};
    if (isServiceUnreachable())
        return "The update service could not be reached";
    // One to four dots, changing every 250 ms: at 620 ms into the second, 620 / 250 + 1 gives 3.
    const auto dots = juce::String::repeatedString (".", (int) (juce::Time::getApproximateMillisecondCounter() % 1000) / 250 + 1);
    return dots + " Checking Online " + dots;
}

juce::Array<std::pair<juce::String, float>> UpdatePanel::getInstalledProducts() const
{
    juce::Array<std::pair<juce::String, float>> installed;
    // User data holds keys, not display names. The current product's key can be turned back into
    // its name; other products are shown by their key.
    const auto ownKey = productKey (MySharedData::getCurrentProductName());
    for (const auto& child : userData)
        if (child.hasProperty ("version"))
        {
            const auto key = child.getType().toString();
            installed.add ({key == ownKey ? MySharedData::getCurrentProductName() : key,
                            (float) child.getProperty ("version", 0.0f)});
        }
    return installed;
}

void UpdatePanel::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounter();
    // A request that is running or queued holds back the next one, so slow replies do not pile up
    // requests. Once products are known, the asking ends.
    if (productList().getNumChildren() == 0 && ! webClient.isThreadRunning() && webClient.getNumQueuedRequests() == 0
        && now >= nextRetryTime)
    {
        // While the service fails the panel asks again after a pause that doubles each time.
        webClient.getAllCurrentVersions();
        nextRetryTime = now + (juce::uint32) retryDelayMs;
        retryDelayMs = juce::jmin (retryDelayMs * 2, 30000);
    }

    // Only the waiting text moves; a table that is there stays as it was drawn.
    if (productList().getNumChildren() == 0)
        repaint();
}

// Widgets are created when a row index first appears and are reused on later replies, which update
// their bounds and the button's state.
void UpdatePanel::refreshRows()
{
    const auto products = productList();
    const float l = columnWidth();
    const int m = (int) l;
    // paint starts at the same 34 and steps by the same 22; change them together, or the widgets
    // drift off their cells.
    int y = 34;
    for (int i = 0; i < products.getNumChildren(); ++i, y += 22)
    {
        const auto row = products.getChild (i);
        const auto product = productNameOf (row);
        const auto installer = getUpdateFileForURL (juce::URL (row["download"].toString()));

        if (productLinks.size() <= i)
        {
            auto* link = productLinks.add (new juce::HyperlinkButton (product, juce::URL (WebPages::siteAddress() + "products/" + productKey (product))));
            link->setMouseCursor (juce::MouseCursor::PointingHandCursor);
            addAndMakeVisible (link);
        }
        productLinks[i]->setBounds (20, y, m - 2, 20);

        if (actionButtons.size() <= i)
        {
            auto* button = actionButtons.add (new juce::TextButton ("Download", "Download"));
            button->setButtonText ("Download");
            button->setColour (juce::TextButton::buttonColourId, juce::Colour (0xffffa500));
            button->setToggleState (true, juce::dontSendNotification);
            button->setConnectedEdges (juce::Button::ConnectedOnLeft);
            button->addListener (this);
            addAndMakeVisible (button);
        }
        auto* button = actionButtons[i];

        const float installed = getInstalledVersion (product);
        const float available = row["version"].toString().getFloatValue();
        // An installed product is judged by its versions alone; a local installer matters for the
        // label only when the product is not installed.
        if (isInstalled (product))
        {
            if (installed < available)
            {
                button->setButtonText ("Get Update");
                // Undoes the disabling below when a later reply brings a newer version for a row
                // that was up to date.
                button->setEnabled (true);
                button->setColour (juce::TextButton::buttonColourId, juce::Colour (0xff008000));
                button->setColour (StyleSheet::controlColourId, juce::Colour (0xff9acd32));
                button->setToggleState (true, juce::dontSendNotification);
            }
            else if (juce::approximatelyEqual (installed, available))
            {
                button->setButtonText ("Up To Date");
                button->setEnabled (false);
                button->setColour (StyleSheet::controlColourId, juce::Colour (0xffd3d3d3));
                button->setColour (juce::TextButton::buttonColourId, juce::Colour (0xffd3d3d3));
                // The installed version has caught up with the service, so its installer is no
                // longer needed.
                if (installer.existsAsFile())
                    installer.deleteFile();
            }
        }
        else if (installer.existsAsFile())
        {
            button->setButtonText ("Install");
            button->setColour (juce::TextButton::textColourOffId, findColour (StyleSheet::highlightColourId));
        }
        else
            button->setButtonText ("Download");

        // Fourth column: at the initial width of 500 a column is (500 - 40) / 4 = 115 wide, so the
        // button starts at 3 * 115 + 20 = 365.
        button->setBounds ((int) (3.0f * l + 20.0f), y, m - 2, 20);
    }

    y += 45;
    if (products.getNumChildren() == 0)
        y = 79;
    // The panel grows but does not shrink. With 22 rows, y is 34 + 22 * 22 + 45 = 563, which
    // exceeds the initial height of 550; 21 rows give 541 and still fit.
    if (y > getHeight())
        setSize (getWidth(), y);
}

void UpdatePanel::paint (juce::Graphics& g)
{
    refreshColors();
    g.fillAll (findColour (StyleSheet::backgroundColourId));
    const auto text = findColour (StyleSheet::textColourId);
    const auto products = productList();
    const float l = columnWidth();
    const int m = (int) l;

    if (products.getNumChildren() == 0)
    {
        g.setColour (text);
        g.setFont (15.0f);
        g.drawText (getStatusText(), getLocalBounds(), juce::Justification::centred, false);
    }

    g.setColour (text);
    g.setFont (juce::Font (12.0f, juce::Font::italic));
    g.drawText ("Software", 20, 10, m, 20, juce::Justification::centred, false);
    g.drawText ("Installed", (int) (l + 20.0f), 10, m, 20, juce::Justification::centred, false);
    g.drawText ("Available", (int) (2.0f * l + 20.0f), 10, m, 20, juce::Justification::centred, false);

    int y = 34;

    // Without the service's versions the table still shows what is installed.
    if (products.getNumChildren() == 0)
    {
        // Read from the user data on each paint, so this table needs no widgets and no reply.
        const auto installed = getInstalledProducts();
        for (int i = 0; i < installed.size(); ++i, y += 22)
        {
            const auto colour = findColour (StyleSheet::backgroundColourId).withAlpha (0.9f).withRotatedHue (0.02f * (float) i);
            g.setColour (colour);
            for (int column = 0; column < 3; ++column)
                g.fillRect (juce::Rectangle<float> ((float) column * l + 20.0f, (float) y, l - 2.0f, 20.0f));
            g.setColour (text);
            g.setFont (15.0f);
            g.drawText (installed[i].first, juce::Rectangle<float> (24.0f, (float) y, l - 6.0f, 20.0f),
                        juce::Justification::centredLeft, true);
            g.drawText (juce::String (installed[i].second, 2), juce::Rectangle<float> (l + 20.0f, (float) y, l - 2.0f, 20.0f),
                        juce::Justification::centred, false);
            g.drawText ("-", juce::Rectangle<float> (2.0f * l + 20.0f, (float) y, l - 2.0f, 20.0f),
                        juce::Justification::centred, false);
        }
    }

    for (int i = 0; i < products.getNumChildren(); ++i, y += 22)
    {
        const auto row = products.getChild (i);
        const auto product = productNameOf (row);
        // Each row turns the background's hue by a further 0.02 of the colour circle, so row 5 is
        // shifted by 0.1.
        const auto colour = findColour (StyleSheet::backgroundColourId).withAlpha (0.9f).withRotatedHue (0.02f * (float) i);
        g.setColour (colour);
        // The first cell gets no text here, because the row's HyperlinkButton shows the product
        // name on top of it.
        g.fillRect (juce::Rectangle<float> (20.0f, (float) y, l - 2.0f, 20.0f));
        g.fillRect (juce::Rectangle<float> (l + 20.0f, (float) y, l - 2.0f, 20.0f));
        g.fillRect (juce::Rectangle<float> (2.0f * l + 20.0f, (float) y, l - 2.0f, 20.0f));
        g.setColour (text);
        g.setFont (15.0f);
        g.drawText (juce::String (getInstalledVersion (product), 2), juce::Rectangle<float> (l + 20.0f, (float) y, l - 2.0f, 20.0f),
                    juce::Justification::centred, false);
        g.drawText (juce::String (row["version"].toString().getFloatValue(), 2),
                    juce::Rectangle<float> (2.0f * l + 20.0f, (float) y, l - 2.0f, 20.0f), juce::Justification::centred, false);
    }
}

void UpdatePanel::buttonClicked (juce::Button* button)
{
    // A button that is not in the array gives -1 and is ignored. The index found also selects the
    // link, so both arrays must stay in row order.
    const int i = actionButtons.indexOf (dynamic_cast<juce::TextButton*> (button));
    if (i < 0 || i >= productLinks.size())
        return;
    // Whatever the label says, "Install" included, a click opens the product's page and hides the
    // panel without deleting it.
    WebPages::open (productLinks[i]->getURL());
    setVisible (false);
}

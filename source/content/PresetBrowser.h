#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "content/UserBox.h"
#include "host/InternalPlugin.h"
#include "shared/MessageThreadPoller.h"
#include "shared/MySharedData.h"
#include "ui/CachedLayer.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/ImageBox.h"
#include "web/API_Adaptor.h"

#include <functional>
#include <memory>

class LibraryManager;

/** The kind of a store search as the search description keeps it. */
enum SearchType
{
    audioClipSearch = 0,
    audioPackSearch = 1,
    presetSearch = 2,
    presetPackSearch = 3
};

/** Guards every search panel's result tree: the local search holds it while it appends, the web
    replies while they merge, and the result columns while they walk the pack list. Taken before the
    library lock. */
extern juce::CriticalSection searchLock;

/** The address of a row's asset: its asset child's "download_link" (else "preview_link"), replaced
    by the row's own "preview_link" when it has one; an empty URL when there is none. */
juce::URL getAssetURL (juce::ValueTree& row);

/** The browser's 2-pixel vertical-gradient frame around c (nothing below 8 pixels either way). */
void paintBorder (juce::Graphics& g, juce::Component* c);

/** An administrator's look at a tree: a sub-menu of properties per child, then its own properties. */
void displayAsPopup (juce::ValueTree tree);

//==================================================================================================
/** The one-line search field: a label that edits on a single click, shows the placeholder with a
    search icon while it holds no query and clears itself when its right-hand end is clicked. */
class SearchBox : public juce::Label, public juce::FocusChangeListener
{
public:
    SearchBox (const juce::String& nameOfBox, const juce::String& placeholderText);
    ~SearchBox() override;

    void mouseDown (const juce::MouseEvent&) override;
    void textWasChanged() override;
    void editorShown (juce::TextEditor*) override;
    void paint (juce::Graphics&) override;
    void globalFocusChanged (juce::Component*) override {}

    juce::String placeholder;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchBox)
};

//==================================================================================================
/** The details of one result: a preset's name, tags and comments (or a clip's title and pack
    picture) above the box of its author, or a welcome text while the item is empty. */
class PropertiesBox : public ColorShiftingComponent
{
public:
    explicit PropertiesBox (juce::ValueTree item);
    ~PropertiesBox() override;

    void setItem (juce::ValueTree newItem);
    void paint (juce::Graphics&) override;
    void paint_preset (juce::Graphics&);
    void paint_audioclip (juce::Graphics&);
    void resized() override;

    /** The words of a tag text: quoted phrases kept whole, empty words skipped. */
    static juce::StringArray splitTags (const juce::String& tags);

    /** Where each tag chip of width widths[i] starts in a box w wide (the tag layout of paint_preset). */
    static juce::Array<juce::Point<int>> layoutTags (const juce::Array<int>& widths, int w);

    juce::ValueTree item;
    std::unique_ptr<UserInfoBox> userBox;
    juce::SharedResourcePointer<MySharedData> sharedData;
    ImageBox thumbnailBox, packImageBox;
    int displayMode = 2;

private:
    /** Shows the clip's thumbnail (the box fetches it once when it is not on disk). */
    void showThumbnail (const juce::String& address);
    /** Shows the pack's picture from its own cache file, asking for it while it is not there. */
    void showPackImage (int packId);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PropertiesBox)
};

//==================================================================================================
/** The two result columns of a search panel: pack tiles on the left, the rows of the focused pack
    on the right. Follows the panel's result tree (changed on the message thread and on the
    "Preset Search" thread) and turns clicks into focus changes, searches, purchases and loads. */
class SearchCols : public ColorShiftingComponent, public juce::ScrollBar::Listener, public juce::ValueTree::Listener
{
public:
    class PackColumn : public ColorShiftingComponent
    {
    public:
        class PackItem : public ColorShiftingComponent, public juce::FileDragAndDropTarget, public juce::Timer
        {
        public:
            explicit PackItem (juce::ValueTree packNode);
            ~PackItem() override;

            void refreshUI();
            void viewPackItems();

            void paint (juce::Graphics&) override;
            void resized() override;
            bool isInterestedInFileDrag (const juce::StringArray&) override;
            void filesDropped (const juce::StringArray& files, int, int) override;
            void fileDragEnter (const juce::StringArray&, int, int) override {}
            void fileDragExit (const juce::StringArray&) override {}
            void timerCallback() override;

            bool isGroupingPack() const;
            bool isDownloading();

            /** A pack of the store the user does not own yet: its buy button shows. */
            bool isForSale() const;

            /** The buy button: once the user agrees, the pack is bought off the message thread, and
                its list is asked for again to show its presets owned. */
            void buyPack();

            juce::SharedResourcePointer<MySharedData> sharedData;
            juce::ValueTree pack;
            juce::File artworkFile;
            juce::Image artwork{juce::Image::RGB, 200, 200, true};
            juce::DrawableButton viewButton{"view", juce::DrawableButton::ImageFitted};
            juce::DrawableButton buyButton{"buy", juce::DrawableButton::ImageFitted};
            juce::DrawableButton downloadButton{"download", juce::DrawableButton::ImageFitted};
            API_Adaptor* webClient = nullptr;
            bool focused = false;
            BackgroundCall purchaseCall;

        private:
            void startPurchase();

            /** Downloads the tile's picture once per address. */
            void askForArtwork (const juce::String& link);
            juce::String askedForArtwork;

            JUCE_DECLARE_WEAK_REFERENCEABLE (PackItem)
            JUCE_DECLARE_NON_COPYABLE (PackItem)
        };

        PackColumn();
        ~PackColumn() override;

        void addPacks (juce::ValueTree packs);
        void setFocusedPack (juce::ValueTree pack);
        void viewFocusedPackItems();
        void clear();
        juce::ValueTree getFocusedPack();

        void paint (juce::Graphics&) override {}
        void resized() override;

        juce::ValueTree focusedPack;
        juce::SharedResourcePointer<MySharedData> sharedData;
        juce::OwnedArray<PackItem> packItems;

    private:
        JUCE_DECLARE_NON_COPYABLE (PackColumn)
    };

    class PresetColumn : public ColorShiftingComponent
    {
    public:
        class PresetItem : public ColorShiftingComponent, public juce::Timer, public juce::DragAndDropContainer
        {
        public:
            explicit PresetItem (juce::ValueTree rowNode);
            ~PresetItem() override;

            void paint (juce::Graphics&) override;
            void resized() override {}
            void mouseDown (const juce::MouseEvent&) override;
            void mouseDrag (const juce::MouseEvent&) override;
            void mouseEnter (const juce::MouseEvent&) override;
            void mouseExit (const juce::MouseEvent&) override;
            void timerCallback() override;

            /** The file a row stands for on disk (its asset's download, its path or its preset file). */
            juce::File getLocalFile();

            /** Looks again whether what the row stands for is on disk (a clip's asset, a preset's file);
                painting draws from what was found, never from the disk. */
            void refreshFromDisk();

            /** The 200 by 20 picture dragged with the row. */
            juce::Image createDragImage();

            juce::ValueTree row;
            int fadeCounter = 100;
            juce::SharedResourcePointer<MySharedData> sharedData;
            bool selected = false;
            /** Whether the row's file was on disk when last looked (refreshFromDisk). */
            bool onDisk = false;

        private:
            JUCE_DECLARE_NON_COPYABLE (PresetItem)
        };

        PresetColumn() = default;
        ~PresetColumn() override;

        void setPresets (juce::ValueTree list, bool unused);
        void addPreset (juce::ValueTree row);
        void clear();
        /** Every row looks again at the disk (a download landed); those whose end changed repaint. */
        void refreshFromDisk();

        void paint (juce::Graphics&) override {}
        void resized() override;

        juce::ValueTree shownList;
        juce::ValueTree selectedRow;
        juce::OwnedArray<PresetItem> presetItems;

    private:
        JUCE_DECLARE_WEAK_REFERENCEABLE (PresetColumn)
        JUCE_DECLARE_NON_COPYABLE (PresetColumn)
    };

    explicit SearchCols (InternalPlugin* processor);
    ~SearchCols() override;

    void linkSearchResults (juce::ValueTree& tree);
    void refreshUI();
    void checkForMorePresets();
    void downloadAsset (juce::ValueTree& row);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override {}
    void resized() override;
    void scrollBarMoved (juce::ScrollBar* bar, double newRangeStart) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeParentChanged (juce::ValueTree&) override {}
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}

    /** Asks the user whether to spend the balance on an item; answer runs on the message thread with
        the choice. Tests replace it; the default asks in an alert window. */
    static std::function<void (const juce::String& question, std::function<void (bool)> answer)> confirmPurchase;

    InternalPlugin* processor;
    juce::SharedResourcePointer<MySharedData> sharedData;
    API_Adaptor* webClient;
    juce::ValueTree results;
    PackColumn packColumn;
    PresetColumn presetColumn;
    juce::Viewport packsViewport, rowsViewport;

    /** Buys a preset row of the store off the message thread; once bought, the preset is fetched
        into the library and loaded. */
    void buyPreset (juce::ValueTree row);

    /** The purchase in flight (one at a time). */
    BackgroundCall purchaseCall;

private:
    /** A click at a row's action end: buy the row once the user agrees, or fetch what it stands for. */
    void actOnRowEnd (juce::ValueTree row);

    JUCE_DECLARE_WEAK_REFERENCEABLE (SearchCols)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchCols)
};

//==================================================================================================
/** The search panel: a result tree filled from the processor's local presets on the thread "Preset
    Search" and from the store's replies through the library's shared web client, shown by the
    result columns and searched through the search box. */
class SearchLayout : public ColorShiftingComponent,
                     public juce::ChangeListener,
                     public juce::Label::Listener,
                     public juce::ComboBox::Listener,
                     public juce::Button::Listener,
                     public juce::ValueTree::Listener,
                     public juce::Timer
{
public:
    class SearchThread : public juce::Thread
    {
    public:
        explicit SearchThread (SearchLayout* owner)
            : juce::Thread ("Preset Search"), panel (owner)
        {
        }
        void run() override { panel->searchLocal(); }

        SearchLayout* panel;
        /** The text this run looks for: written before the thread starts, read by it alone. The search text the
            panel edits lives in the process's shared web client, which other instances' panels write from their
            own threads. */
        juce::String text;
    };

    explicit SearchLayout (InternalPlugin* processor);
    ~SearchLayout() override;

    void refreshSearch (bool clearFirst);
    void refreshUI();
    void clearSearch();
    void searchLocal();
    void setSearchMode (SearchType kind);
    void showLocalLibrary (bool show);
    bool isPackMode();
    SearchParameters* getSearchParams();
    void nextItem() {}
    void previousItem() {}
    void addOnlineResults (juce::ValueTree reply);
    void addPresetResultToPack (juce::String packName, juce::ValueTree item, bool replace);
    void parseAudioClipsTree (juce::ValueTree clips);
    void addPackResult (juce::ValueTree record);
    void refreshPack (juce::ValueTree pack);
    void setOwned (juce::ValueTree tree, int id);
    void resized_sidebar();

    void labelTextChanged (juce::Label*) override;
    void buttonClicked (juce::Button*) override;
    void comboBoxChanged (juce::ComboBox*) override {}
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override {}
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}
    void valueTreeRedirected (juce::ValueTree&) override {}
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    /** The dots of the "Offline" box shown now (1 to 4), or 0 while the box is not shown. */
    int offlineDots() const;
    /** Where the "Offline" box is drawn: along the bottom edge, where it covers no pack tile (in a
        narrow library the tiles reach the middle). */
    juce::Rectangle<int> offlineBox() const
    {
        return getLocalBounds().removeFromBottom (28).withSizeKeepingCentre (juce::jmin (120, getWidth()), 24);
    }
    void mouseDown (const juce::MouseEvent&) override {}
    void mouseDrag (const juce::MouseEvent&) override {}
    void mouseDoubleClick (const juce::MouseEvent&) override {}
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}

    /** The store searches' endpoint paths: a tile click or a cleared search drops only their
        requests and replies from the shared client. */
    static const juce::StringArray& searchEndpoints();
    static bool isSearchEndpoint (const juce::String& addressWithoutParameters);

    juce::SharedResourcePointer<MySharedData> sharedData;
    API_Adaptor* webClient = nullptr;
    InternalPlugin* processor;
    /** The dots last drawn in the "Offline" box (0: no box), and its text. */
    int shownDots = 0;
    juce::String offlineText;
    /** The box as last drawn: under the moving scope it is laid over many frames a second. */
    CachedLayer offlineLayer;
    /** Moves the dots and watches the client while the box shows or the client works. It rides the
        editor's one clock rather than a timer of its own: the box stays up for as long as the store
        is out of reach, and a timer beside the clock woke the message thread on a phase of its own. */
    PolledTimer dotsTicker{[this] { timerCallback(); }};
    void showDots (int dots);
    juce::ValueTree focusedTree{"focused"};
    juce::ValueTree results{"results"};
    SearchBox searchBox{"search", "search"};
    juce::DrawableButton libraryToggle{"Library", juce::DrawableButton::ImageFitted};
    juce::TextButton modeButton;
    SearchCols searchCols;
    SearchThread searchThread{this};
    bool showModeButton = false;

private:
    /** The pack list of the result tree, created when missing (callers hold searchLock). */
    juce::ValueTree getPacksList();

    /** The pack node of a name, appended (and filled from the library) when missing; the "All" node
        of presets carries "id" -1 (callers hold searchLock). */
    juce::ValueTree getOrAddPack (const juce::String& name, bool isAllOfPresets);

    /** Handles one stored reply of the library client; false when it is none of the panel's. */
    bool handleReply (const API_Adaptor::Response& reply);

    /** Stamps of the stored replies already handled (address, time and code). */
    juce::StringArray handledReplies;

    /** Merges item into list by "id", then by "name" (see addPresetResultToPack). */
    static void mergeItem (juce::ValueTree list, const juce::ValueTree& item, bool replace);

    JUCE_DECLARE_WEAK_REFERENCEABLE (SearchLayout)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchLayout)
};

//==================================================================================================
/** The content of the preset browser window: the search panel for one processor, with a details box
    and a "Load" button that stay hidden (presets load by a double click on a row). */
class PresetBrowserLayout : public ColorShiftingComponent,
                            public juce::Button::Listener,
                            public juce::DeletedAtShutdown,
                            public juce::Timer
{
public:
    explicit PresetBrowserLayout (InternalPlugin* processor);
    ~PresetBrowserLayout() override;

    void resized() override;
    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void buttonClicked (juce::Button*) override;
    void timerCallback() override {}

    InternalPlugin* processor;
    juce::ValueTree browserPreset{"preset"};
    juce::TextButton loadButton{"Load"};
    SearchLayout searchLayout;
    PropertiesBox propertiesBox;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowserLayout)
};

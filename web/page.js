// Start-up: every screen builds its parts and binds its controls, in this
// order, once all the page's scripts are in.
startScreens(['connect', 'setup', 'topbar', 'tablet', 'activity', 'apps', 'backup', 'versions', 'tools']);
